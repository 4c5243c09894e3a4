// Simulated handset: the radio test and calibration commands. Readings follow
// the settings (the frequency error falls as the CCXO DAC is tuned, the RSSI
// follows the receive gain), plus the handset's own offsets (sim_spread.h),
// with a little noise.
#include "sim_handlers.h"

namespace {

constexpr int kRssiBase = -62 * 256;   // the test set's level, 1/256 dB
constexpr UINT16 kDacCentre = 0x1018;  // the CCXO DAC value of zero frequency error
// A word takes two bytes of the reply, so this many words still fit in MAX_SHORT_DATA.
constexpr std::size_t kMaxWordsRead = MAX_SHORT_DATA / 2;

// GSM channel numbers: 0..124 and 975..1023 belong to the 900 band, 512..885 to DCS 1800.
bool valid_channel(UINT16 c) { return c <= 124 || (c >= 512 && c <= 885) || (c >= 975 && c <= 1023); }

// Signed readings travel as 16-bit two's complement: -2 goes out as 0xFFFE.
void put_signed(std::vector<UINT8>& out, int v) { put16(out, static_cast<UINT16>(static_cast<INT16>(v))); }

// The result is in 1/256 dB. One gain code adds 16, or 1/16 dB, and code 0x20 gives the base
// level: 0x28 reads -15872 + 128 = -15744, which is -61.5 dB before offset and noise.
int rssi_at(HandsetState& s, UINT16 gain) {
  return kRssiBase + s.reading_offset[SPREAD_RSSI] + (static_cast<int>(gain) - 0x20) * 16 + s.noise.next(64);
}

// Two DAC steps move the error by 1 ppb, downwards as the DAC rises. The power-on value 0x1000
// gives (0x1018 - 0x1000) / 2 = 12 before offset and noise; the division drops a half towards
// zero.
int frequency_error_at(HandsetState& s, UINT16 dac) {
  return (static_cast<int>(kDacCentre) - static_cast<int>(dac)) / 2 + s.reading_offset[SPREAD_FREQUENCY_ERROR] +
         s.noise.next(3);
}

// Words that a memory holds at power-on: a fixed pattern per address.
UINT16 dsp_pattern(UINT16 a) { return static_cast<UINT16>((a * 40503u) ^ 0x5A5Au); }
// The sum is unsigned and cut to 16 bits, so address 0 reads 0x0C00 ^ 0xA5A5 = 0xA9A5.
UINT16 ia_pattern(UINT16 a) { return static_cast<UINT16>((a * 12059u + 0x0C00u) ^ 0xA5A5u); }

// Serves both memories: the map holds just the words written since power-on, and an address not in
// it answers with its pattern. The payload is an address word and a count byte, and must be at
// least that long, as nothing here checks its length.
void read_words(const std::map<UINT16, UINT16>& memory, UINT16 (*pattern)(UINT16), const SimRequest& q, SimReply& r) {
  UINT16 address = get_le16(&q.payload[0]);
  UINT8 count = q.payload[2];
  // Refused before the first word is put, so an error adds no data. A count of 0 is accepted and
  // adds none either.
  if (count > kMaxWordsRead) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    // The cast makes the address wrap: two words from 0xFFFF are those at 0xFFFF and 0x0000.
    UINT16 a = static_cast<UINT16>(address + i);
    auto it = memory.find(a);
    put16(r.data, it != memory.end() ? it->second : pattern(a));
  }
}

// Takes ten payload bytes; entries 5 to 17 of the array keep their values.
void set_five_words(UINT16* params, const SimRequest& q) {
  for (std::size_t i = 0; i < 5; ++i) params[i] = get_le16(&q.payload[2 * i]);
}

void ip2_offsets(HandsetState& s, UINT16 mag_i, UINT16 mag_q, SimReply& r) {
  put_signed(r.data,
             (static_cast<INT16>(mag_i - 0x0100) * 3) / 4 + 17 + s.reading_offset[SPREAD_IP2_I] + s.noise.next(2));
  put_signed(r.data,
             (static_cast<INT16>(mag_q - 0x0100) * 3) / 4 - 9 + s.reading_offset[SPREAD_IP2_Q] + s.noise.next(2));
}

}  // namespace

void sim_initialise_analog(HandsetState& s, const SimRequest&, SimReply&) { s.rf.analog_initialised = true; }

// Modes 0 to 4 are accepted; a refused request leaves the old mode in place, as the other
// range-checked setters do with theirs.
void sim_set_mode(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 4) {
    r.error = SIM_ERR_MODE;
    return;
  }
  s.rf.mode = q.payload[0];
}

void sim_set_channel(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 channel = get_le16(&q.payload[0]);
  if (!valid_channel(channel)) {
    r.error = SIM_ERR_CHANNEL;
    return;
  }
  s.rf.channel = channel;
}

void sim_set_power(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 31) {
    r.error = SIM_ERR_POWER;
    return;
  }
  s.rf.power = q.payload[0];
}

// The five words replace the first five transmit parameters.
void sim_set_gsm_tx(HandsetState& s, const SimRequest& q, SimReply&) { set_five_words(s.rf.gsm_tx, q); }
void sim_set_dcs_tx(HandsetState& s, const SimRequest& q, SimReply&) { set_five_words(s.rf.dcs_tx, q); }

// The byte is 0xC0 + 2 * imbalance: bits 7 and 6 set, bit 0 clear.
void sim_set_iq_gain(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 b = q.payload[0];
  if ((b & 0xC1) != 0xC0) {
    r.error = SIM_ERR_TXIQ_GAIN;
    return;
  }
  // Bits 1 to 5 hold the imbalance, 0 to 31: 0xCA passes the mask test and gives 0x65 & 0x1F = 5.
  s.rf.txiq[TXIQ_GAIN] = static_cast<INT8>((b >> 1) & 0x1F);
}

void sim_set_iq_quadrature(HandsetState& s, const SimRequest& q, SimReply& r) {
  INT8 v = static_cast<INT8>(q.payload[0]);
  // The byte is read as signed: 0xE0 is -32 and is taken, 0xDF is -33 and is refused.
  if (v < -32 || v > 31) {
    r.error = SIM_ERR_TXIQ_QUADRATURE;
    return;
  }
  s.rf.txiq[TXIQ_QUADRATURE] = v;
}

void sim_set_i_offset(HandsetState& s, const SimRequest& q, SimReply&) {
  s.rf.txiq[TXIQ_I_OFFSET] = static_cast<INT8>(q.payload[0]);
}

void sim_set_q_offset(HandsetState& s, const SimRequest& q, SimReply&) {
  s.rf.txiq[TXIQ_Q_OFFSET] = static_cast<INT8>(q.payload[0]);
}

void sim_set_vcxo_dac(HandsetState& s, const SimRequest& q, SimReply&) { s.rf.vcxo_dac = get_le16(&q.payload[0]); }

void sim_set_vcxo_output_dac(HandsetState& s, const SimRequest& q, SimReply&) {
  s.rf.vcxo_output_dac = get_le16(&q.payload[0]);
}

void sim_set_polynomial(HandsetState& s, const SimRequest& q, SimReply&) {
  for (std::size_t i = 0; i < 6; ++i) s.rf.polynomial[i] = get_le16(&q.payload[2 * i]);
}

void sim_set_rx_gain(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 gain = get_le16(&q.payload[0]);
  // The highest code, 0xFF, gives -15872 + 223 * 16 = -12304 in rssi_at, well within the 16-bit
  // reading.
  if (gain > 0x00FF) {
    r.error = SIM_ERR_GAIN;
    return;
  }
  s.rf.rx_gain = gain;
}

void sim_measure_rssi(HandsetState& s, const SimRequest&, SimReply& r) { put_signed(r.data, rssi_at(s, s.rf.rx_gain)); }

void sim_measure_frequency_error(HandsetState& s, const SimRequest&, SimReply& r) {
  put_signed(r.data, frequency_error_at(s, s.rf.vcxo_dac));
}

// Records of {CCXO DAC value, frequency error in ppb} across the DAC range.
void sim_ccxo_profile(HandsetState& s, const SimRequest&, SimReply& r) {
  // Runs from 0x0E00 to 0x1180 without touching the DAC setting. The error changes sign between
  // the fifth and sixth records: 0x1000 gives 12 and 0x1080 gives -52, before offset and noise.
  for (unsigned i = 0; i < 8; ++i) {
    UINT16 dac = static_cast<UINT16>(0x0E00 + 0x80 * i);
    put16(r.data, dac);
    put_signed(r.data, frequency_error_at(s, dac));
  }
}

// Nine records of {gain code, RSSI} for the gain stages.
void sim_rssi_profile(HandsetState& s, const SimRequest&, SimReply& r) {
  // Codes 0x00 to 0x40; the fifth, 0x20, reads the base level. The receive gain that was set stays
  // as it is.
  for (unsigned i = 0; i < 9; ++i) {
    UINT16 gain = static_cast<UINT16>(0x08 * i);
    put16(r.data, gain);
    put_signed(r.data, rssi_at(s, gain));
  }
}

// The 97-byte RF status record.
void sim_rf_status(HandsetState& s, const SimRequest&, SimReply& r) {
  // The order of the puts is the record's layout: 2 + 1 + 36 + 4 + 2 + 12 + 2 + 1 + 1 + 36 = 97
  // bytes.
  std::vector<UINT8>& d = r.data;
  put16(d, s.rf.channel);
  d.push_back(s.rf.power);
  for (UINT16 w : s.rf.gsm_tx) put16(d, w);
  for (INT8 v : s.rf.txiq) d.push_back(static_cast<UINT8>(v));
  put16(d, s.rf.vcxo_dac);
  for (UINT16 w : s.rf.polynomial) put16(d, w);
  put16(d, s.rf.rx_gain);
  d.push_back(1);  // calibration store OK
  d.push_back(s.rf.mode);
  for (UINT16 w : s.rf.dcs_tx) put16(d, w);
}

void sim_read_dsp(HandsetState& s, const SimRequest& q, SimReply& r) { read_words(s.dsp_memory, dsp_pattern, q, r); }
void sim_read_ia(HandsetState& s, const SimRequest& q, SimReply& r) { read_words(s.ia_memory, ia_pattern, q, r); }
void sim_write_dsp(HandsetState& s, const SimRequest& q, SimReply&) {
  // From now on read_words finds this word in the map and no longer uses the pattern for its
  // address.
  s.dsp_memory[get_le16(&q.payload[0])] = get_le16(&q.payload[2]);
}
void sim_write_ia(HandsetState& s, const SimRequest& q, SimReply&) {
  s.ia_memory[get_le16(&q.payload[0])] = get_le16(&q.payload[2]);
}

// These are kept as state alone: the measurements below take their magnitudes from their own
// payload.
void sim_set_ip2_mag(HandsetState& s, const SimRequest& q, SimReply&) {
  s.rf.ip2_mag[0] = get_le16(&q.payload[0]);
  s.rf.ip2_mag[1] = get_le16(&q.payload[2]);
}

void sim_set_ip2_temp(HandsetState& s, const SimRequest& q, SimReply&) {
  s.rf.ip2_temp[0] = get_le16(&q.payload[0]);
  s.rf.ip2_temp[1] = get_le16(&q.payload[2]);
}

// Payload magI, magQ, N (the number of bursts averaged): the I and Q offsets.
void sim_measure_ip2(HandsetState& s, const SimRequest& q, SimReply& r) {
  ip2_offsets(s, get_le16(&q.payload[0]), get_le16(&q.payload[2]), r);
}

// Answers at once with one pair of offsets; the running flag stays set until sim_end_ip2.
void sim_start_ip2(HandsetState& s, const SimRequest& q, SimReply& r) {
  s.rf.ip2_running = true;
  ip2_offsets(s, get_le16(&q.payload[0]), get_le16(&q.payload[2]), r);
}

void sim_end_ip2(HandsetState& s, const SimRequest&, SimReply&) { s.rf.ip2_running = false; }

void sim_start_pcs_band(HandsetState& s, const SimRequest&, SimReply&) { s.rf.pcs_band = true; }

// The tuning step, from the calibration's bandgap word.
void sim_bandgap_tuning(HandsetState& s, const SimRequest&, SimReply& r) {
  // Only the low byte of the little-endian word is sent: 0x0123 would answer 0x23.
  r.data.push_back(static_cast<UINT8>(get_le16(s.second_half.data() + CAL_BANDGAP) & 0xFF));
}
