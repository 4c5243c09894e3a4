// Simulated handset: the two calibration halves, their factory contents, and
// the update command that replaces them whole or patches one field.
#include <cstring>

#include "sim_handlers.h"

namespace {

// Where an update item's field lies: in which half, at which offset, how long.
struct UpdateItem {
  bool second_half;
  std::size_t offset;
  std::size_t size;
};

// Indexed by item number; item 0 has no field.
const UpdateItem kUpdateItems[24] = {
    {false, 0, 0},     // 0: none
    {false, 0, 8},     // 1: radio name
    {false, 8, 12},    // 2: VCXO polynomial
    {false, 20, 136},  // 3: AGC gain table
    {false, 168, 4},   // 4: TxIQ offset and gain
    {false, 172, 36},  // 5: GSM900 power control
    {false, 208, 36},  // 6: DCS1800 power control
    {true, 0, 36},     // 7: PCS1900 power control
    {false, 156, 4},   // 8: GSM900 IP2
    {false, 160, 4},   // 9: DCS1800 IP2
    {false, 164, 4},   // 10: PCS1900 IP2
    {true, 36, 12},    // 11: GSM900 backoff
    {true, 48, 12},    // 12: DCS1800 backoff
    {true, 60, 12},    // 13: PCS1900 backoff
    {true, 72, 8},     // 14: battery voltage and temperature caps
    {false, 0, 244},   // 15: the whole first half
    {true, 0, 244},    // 16: the second half (the bandgap word when sent)
    {true, 80, 8},     // 17: AutoCal host version
    {true, 88, 26},    // 18: GSM900 Tx ripple compensation
    {true, 114, 26},   // 19: DCS1800 Tx ripple compensation
    {true, 140, 26},   // 20: PCS1900 Tx ripple compensation
    {true, 166, 26},   // 21: GSM900 Rx ripple compensation
    {true, 192, 26},   // 22: DCS1800 Rx ripple compensation
    {true, 218, 26},   // 23: PCS1900 Rx ripple compensation
};

const char kRadioName[] = "KRV3-TB";
const char kAutoCalVersion[] = "AC2.17";

void fill_words(UINT8* half, std::size_t offset, std::size_t count, UINT16 (*value)(std::size_t)) {
  for (std::size_t i = 0; i < count; ++i) put_le16(half + offset + 2 * i, value(i));
}

// Power control: a falling ramp DAC value per power level, then three
// ramp-shape words.
UINT16 gsm_power(std::size_t i) {
  return i < 15 ? static_cast<UINT16>(0x03C8 - 0x2E * i) : static_cast<UINT16>(0x0040 << (i - 15));
}
UINT16 dcs_power(std::size_t i) {
  return i < 15 ? static_cast<UINT16>(0x0396 - 0x29 * i) : static_cast<UINT16>(0x0030 << (i - 15));
}
UINT16 pcs_power(std::size_t i) {
  return i < 15 ? static_cast<UINT16>(0x03A4 - 0x2B * i) : static_cast<UINT16>(0x0034 << (i - 15));
}
UINT16 backoff(std::size_t i) { return static_cast<UINT16>(2 * i + (i > 3 ? 1 : 0)); }
UINT16 ripple(std::size_t i) { return static_cast<UINT16>(0x0100 + (i * 37) % 23 - 11); }

}  // namespace

void set_factory_calibration(HandsetState& s) {
  UINT8* f = s.first_half.data();
  UINT8* g = s.second_half.data();
  std::memset(f, 0, CAL_FIRST_HALF_SIZE);
  std::memset(g, 0, CAL_SECOND_HALF_SIZE);

  text_into(f, 8, kRadioName);
  const UINT16 polynomial[6] = {0x0F3C, 0x1A27, 0xFFE3, 0x0004, 0x0001, 0x0000};
  for (std::size_t i = 0; i < 6; ++i) put_le16(f + CAL_VCXO_POLYNOMIAL + 2 * i, polynomial[i]);
  for (std::size_t row = 0; row < 17; ++row) {  // gain code, level, slope, limit
    std::size_t at = 20 + 8 * row;
    put_le16(f + at, static_cast<UINT16>(0x0010 + 6 * row));
    put_le16(f + at + 2, static_cast<UINT16>(0xE400 + 0x0180 * row));
    put_le16(f + at + 4, static_cast<UINT16>(0x0200 + 0x11 * row));
    put_le16(f + at + 6, static_cast<UINT16>(0x0A00 - 0x23 * row));
  }
  const UINT16 ip2[6] = {0x0112, 0x00F4, 0x0128, 0x00E9, 0x0131, 0x00DD};
  for (std::size_t i = 0; i < 6; ++i) put_le16(f + 156 + 2 * i, ip2[i]);
  f[CAL_TXIQ + TXIQ_GAIN] = 16;
  f[CAL_TXIQ + TXIQ_QUADRATURE] = static_cast<UINT8>(-2);
  f[CAL_TXIQ + TXIQ_I_OFFSET] = 3;
  f[CAL_TXIQ + TXIQ_Q_OFFSET] = static_cast<UINT8>(-4);
  fill_words(f, CAL_GSM900_POWER, 18, gsm_power);
  fill_words(f, CAL_DCS1800_POWER, 18, dcs_power);

  fill_words(g, 0, 18, pcs_power);
  for (std::size_t band = 0; band < 3; ++band) fill_words(g, 36 + 12 * band, 6, backoff);
  const UINT16 caps[4] = {0x1068, 0x0CE4, 0x003C, 0xFFF6};  // 4200 mV, 3300 mV, 60 C, -10 C
  for (std::size_t i = 0; i < 4; ++i) put_le16(g + 72 + 2 * i, caps[i]);
  text_into(g + 80, 8, kAutoCalVersion);
  for (std::size_t table = 0; table < 6; ++table) fill_words(g, 88 + 26 * table, 13, ripple);
  put_le16(g + CAL_BANDGAP, 0x0005);
}

// The RF settings that come from the calibration: the power control
// parameters, the CCXO polynomial and the Tx IQ values.
void load_rf_from_calibration(HandsetState& s) {
  const UINT8* f = s.first_half.data();
  for (std::size_t i = 0; i < 18; ++i) {
    s.rf.gsm_tx[i] = get_le16(f + CAL_GSM900_POWER + 2 * i);
    s.rf.dcs_tx[i] = get_le16(f + CAL_DCS1800_POWER + 2 * i);
  }
  for (std::size_t i = 0; i < 6; ++i) s.rf.polynomial[i] = get_le16(f + CAL_VCXO_POLYNOMIAL + 2 * i);
  for (std::size_t i = 0; i < 4; ++i) s.rf.txiq[i] = static_cast<INT8>(f[CAL_TXIQ + i]);
}

void sim_download_first_half(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.assign(s.first_half.begin(), s.first_half.end());
}

void sim_download_second_half(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.assign(s.second_half.begin(), s.second_half.end());
}

void sim_upload_first_half(HandsetState& s, const SimRequest& q, SimReply&) {
  std::memcpy(s.first_half.data(), q.payload.data(), CAL_FIRST_HALF_SIZE);
  load_rf_from_calibration(s);
}

// Payload: the item number, one byte that is not read (the item word's high
// byte, or the last byte of the field before), then the item's field.
void sim_calibration_update(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 item = q.payload[0];
  if (item == 0 || item >= sizeof kUpdateItems / sizeof kUpdateItems[0]) {
    r.error = SIM_ERR_UPDATE_SCOPE;
    return;
  }
  const UpdateItem& u = kUpdateItems[item];
  std::size_t supplied = q.payload.size() - 2;
  if (supplied < u.size) {
    r.error = SIM_ERR_SHORT_PAYLOAD;
    return;
  }
  UINT8* half = u.second_half ? s.second_half.data() : s.first_half.data();
  std::memcpy(half + u.offset, q.payload.data() + 2, u.size);
  if (item == CAL_SECOND_HALF_ITEM && supplied >= CAL_SECOND_HALF_SIZE) {  // a full upload carries the bandgap word
    std::memcpy(half + CAL_BANDGAP, q.payload.data() + 2 + CAL_BANDGAP, 2);
  }
  load_rf_from_calibration(s);
}
