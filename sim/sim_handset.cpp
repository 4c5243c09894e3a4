/*
 * Runs the simulated handset: it builds the power-on state from the configuration, answers uplink
 * events and produces the keypad test's key reports. A frame goes from receive to answer_frame,
 * which tries the configured errors, then the command table and payload length, and only then lets
 * a handler change state_. Key reports come from tick instead, at the times deadline announces.
 * Once state_ is marked powered off, receive and tick add no answers.
 */
#include "sim_handset.h"

#include <cmath>
#include <cstdint>

#include "codes.h"
#include "imei_code.h"
#include "sim_handlers.h"

namespace {

// Handlers index the payload relying on min_payload, so lowering it can cause reads past the end.
// sim_calibration_update, for one, subtracts 2 from the payload size, which would wrap on a
// shorter one.
struct CommandRow {
  COMMAND_T command;
  std::size_t min_payload;
  SimHandler handler;
};

// Every command the handset carries out. 0x00 and 0x16..0x19 are not here:
// the handset does not recognise them.
const CommandRow kCommands[] = {
    {0x01, 0, sim_acknowledge},
    {0x02, CAL_FIRST_HALF_SIZE, sim_upload_first_half},
    {0x03, 0, sim_download_first_half},
    {0x04, 0, sim_initialise_analog},
    {0x05, 1, sim_set_mode},
    {0x06, 2, sim_set_channel},
    {0x07, 1, sim_set_power},
    {0x08, 10, sim_set_gsm_tx},
    {0x09, 1, sim_set_iq_gain},
    {0x0A, 2, sim_set_vcxo_dac},
    {0x0B, 12, sim_set_polynomial},
    {0x0C, 2, sim_set_rx_gain},
    {0x0D, 0, sim_measure_rssi},
    {0x0E, 0, sim_measure_frequency_error},
    {0x0F, 0, sim_ccxo_profile},
    {0x10, 0, sim_rssi_profile},
    {0x11, 0, sim_rf_status},
    {0x12, 1, sim_set_i_offset},
    {0x13, 1, sim_set_q_offset},
    {0x14, 0, sim_start_keypad},
    {0x15, 0, sim_stop_keypad},
    {0x1A, IMEI_BYTES, sim_store_imei},
    {0x1B, 0, sim_read_imei},
    {0x1C, 1, sim_baud_rate},
    {0x1D, 2, sim_calibration_update},
    {0x1E, 1, sim_audio_tone},
    {0x1F, 1, sim_audio_loopback},
    {0x20, 1, sim_alerter},
    {0x21, 0, sim_audio_status},
    {0x22, 10, sim_set_dcs_tx},
    {0x23, 1, sim_flash_checksum},
    {0x24, 0, sim_read_serial},
    {0x25, 0, sim_read_test_message},
    {0x26, 1, sim_write_serial},
    {0x27, 1, sim_write_test_message},
    {0x28, 7, sim_store_clock},
    {0x29, 1, sim_read_clock},
    {0x2A, 0, sim_alarm_status},
    {0x2B, 0, sim_read_adcs},
    {0x2C, 0, sim_read_battery_voltage},
    {0x2D, 0, sim_read_battery_cal},
    {0x2E, BATT_CAL_SIZE, sim_store_battery_cal},
    {0x2F, 0, sim_dsp_version},
    {0x30, 0, sim_build_information},
    {0x31, 1, sim_set_regulators},
    {0x32, 0, sim_regulator_faults},
    {0x33, 0, sim_power_off},
    {0x34, 0, sim_pmic_inputs},
    {0x35, 0, sim_hardware_reset},
    {0x36, 1, sim_set_power},
    {0x37, 2, sim_set_vcxo_output_dac},
    {0x38, 1, sim_ccxo_profile},
    {0x39, 2, sim_set_vcxo_dac},
    {0x3A, 3, sim_gpio_control},
    {0x3B, 3, sim_read_dsp},
    {0x3C, 4, sim_write_dsp},
    {0x3D, 3, sim_read_ia},
    {0x3E, 4, sim_write_ia},
    {0x3F, 1, sim_set_iq_quadrature},
    {0x40, 0, sim_init_flash_read_write},
    {0x41, 0, sim_init_flash_read_write},
    {0x42, 4, sim_set_ip2_mag},
    {0x43, 6, sim_measure_ip2},
    {0x44, 4, sim_start_ip2},
    {0x45, 0, sim_end_ip2},
    {0x46, 0, sim_start_pcs_band},
    {0x47, 0, sim_download_second_half},
    {0x48, 0, sim_init_flash_read_only},
    {0x49, 0, sim_init_flash_read_only},
    {0x4A, 4, sim_set_ip2_temp},
    {0x4B, 2, sim_set_pmic_register},
    {0x4C, 1, sim_get_pmic_register},
    {0x4D, 0, sim_read_current},
    {0x4E, 0, sim_query_flash_read_write},
    {0x4F, 0, sim_read_battery_temperature},
    {0x50, 0, sim_read_temperature},
    {0x51, 0, sim_acknowledge},
    {0x52, 2, sim_gpio_status},
    {0x53, 2, sim_read_small_record},
    {0x54, 2 + MMI_SMALL_RECORD_SIZE, sim_store_small_record},
    {0x55, 4, sim_read_large_record},
    {0x56, 4, sim_store_large_record},
    {0x57, 6, sim_read_downloadables},
    {0x58, 6, sim_store_downloadables},
    {0x59, 0, sim_bandgap_tuning},
    {0x5A, 0, sim_query_flash_read_only},
};

const CommandRow* find_command(COMMAND_T command) {
  for (const CommandRow& row : kCommands) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

// Keypad test: each key goes in, and 300 ms later out; a key a second, all
// 23 keys in turn.
constexpr long kKeyHeldMs = 300;
constexpr long kKeyCycleMs = 1000;
// tick reads key_lookup at 0..22 for keys going in and 23..45 for the same keys coming out, so the
// table's order and this count must agree.
constexpr unsigned kKeyCount = 23;

// The data is the offending byte, if there is one; answer_frame passes the command number in that
// place.
SimAnswer packet_fault(ERROR_T error, bool has_byte, UINT8 byte) {
  SimAnswer a;
  a.command = 0x00;
  if (has_byte) a.data.push_back(byte);
  a.error = error;
  return a;
}

}  // namespace

// min_payload may be null, and it is left untouched when the command is unknown.
bool sim_knows_command(COMMAND_T command, std::size_t* min_payload) {
  const CommandRow* row = find_command(command);
  if (row != nullptr && min_payload != nullptr) *min_payload = row->min_payload;
  return row != nullptr;
}

// Steps a xorshift generator and maps it to -amplitude..amplitude: with amplitude 3, the remainder
// by 7 is 0..6, less 3 gives -3..3. Calls that return early do not advance the sequence. The state
// must not be zero, because the shifts would keep it there.
int Noise::next(int amplitude) {
  if (!enabled_ || amplitude <= 0) return 0;
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<int>(state_ % static_cast<UINT32>(2 * amplitude + 1)) - amplitude;
}

namespace {

// The noise follows the IMEI too, so that one handset answers the same
// sequence of readings every time it is started; without one, the seed given.
UINT32 noise_seed(const HandsetConfig& config) {
  // Otherwise both halves of the 64-bit value are folded together, so that each affects the 32-bit
  // seed.
  if (config.imei.empty()) return config.seed;
  std::uint64_t h = imei_seed(config.imei);
  return static_cast<UINT32>(h ^ (h >> 32));
}

// Limits are tested before lround, whose result is unspecified when the value does not fit a long.
// Halves round away from zero, so 2.5 becomes 3.
long rounded(double v, long low, long high) {
  if (!(v > static_cast<double>(low))) return low;  // NaN too
  if (v >= static_cast<double>(high)) return high;
  return std::lround(v);
}

// The handset's own values: its readings' offsets, its calibration's
// bandgap word and its battery calibration data.
void apply_spread(HandsetState& s, const HandsetSpread& spread) {
  // The RSSI offset is scaled by 256 before this limit applies: 1.5 becomes 384, and anything
  // beyond about 117 is clamped.
  constexpr long kLargestOffset = 30000;  // keeps every sum in a reading's 16 bits
  for (int q = 0; q < SPREAD_COUNT; ++q) {
    double v = q == SPREAD_RSSI ? spread.offset[q] * 256.0 : spread.offset[q];
    s.reading_offset[q] = static_cast<int>(rounded(v, -kLargestOffset, kLargestOffset));
  }
  UINT8* bandgap = s.second_half.data() + CAL_BANDGAP;
  // The word is signed. From the factory value 5, an offset of -8 gives -3, stored as 0xFFFD,
  // while an offset of 12 stops at 15.
  long tuning = rounded(static_cast<INT16>(get_le16(bandgap)) + spread.offset[SPREAD_BANDGAP], -15, 15);
  put_le16(bandgap, static_cast<UINT16>(static_cast<INT16>(tuning)));
  for (std::size_t i = 0; i < kBatteryCalBytes && i < s.battery_cal.size(); ++i) {
    // Clamping prevents wrap-around: 250 plus 10 is stored as 255, not 4.
    s.battery_cal[i] = static_cast<UINT8>(rounded(s.battery_cal[i] + spread.battery_cal[i], 0, 255));
  }
}

}  // namespace

// The order matters: factory contents come first because they clear both calibration halves, then
// the spread adjusts them, then configured values overwrite single fields. The working state is
// reset after that, since it follows the calibration.
Handset::Handset(const HandsetConfig& config, long now_ms)
    : config_(config), state_(config.noise, noise_seed(config)) {
  set_factory_calibration(state_);
  set_factory_identity(state_);
  if (!config.imei.empty() || !config.spread.empty()) apply_spread(state_, draw_spread(config.imei, config.spread));
  // An IMEI of another length still affects the noise seed and the spread, but is not stored here.
  if (config.imei.size() == IMEI_DIGITS) {
    pack_imei(config.imei.c_str(), state_.imei.data());
    state_.imei_stored = true;
  }
  if (!config.serial.empty()) text_into(state_.serial.data(), SERIAL_NUMBER_SIZE, config.serial.c_str());
  if (!config.texts.dsp_version.empty()) state_.dsp_version = config.texts.dsp_version;
  if (!config.texts.build_information.empty()) state_.build_information = config.texts.build_information;
  // The radio name is the first 8 bytes of the first half; a longer text is cut, a shorter one
  // padded with zeros.
  if (!config.texts.radio_name.empty()) text_into(state_.first_half.data(), 8, config.texts.radio_name.c_str());
  reset_working_state(state_);
  state_.clock.base_seconds = config.clock_start;
  // Pairs clock_start with the caller's millisecond clock, so later now_ms values must come from
  // that same clock.
  state_.clock.base_ms = now_ms;
  state_.clock.alarm_seconds = seconds_from_civil(2000, 1, 1, 0, 0, 0);
}

void Handset::receive(const UplinkEvent& event, long now_ms, std::vector<SimAnswer>* out) {
  if (state_.powered_off) return;
  if (event.kind == UplinkEvent::FAULT) {
    out->push_back(packet_fault(event.error, event.has_byte, event.byte));
    return;
  }
  answer_frame(event, now_ms, out);
}

void Handset::answer_frame(const UplinkEvent& event, long now_ms, std::vector<SimAnswer>* out) {
  COMMAND_T command = event.command;
  auto forced = config_.forced_errors.find(command);
  auto first = config_.first_errors.find(command);
  // Configured errors come before the table lookup, so they also work for unknown commands and
  // short payloads, and the handler does not run. A forced error wins, leaving a first error for
  // the same command unspent.
  if (forced != config_.forced_errors.end() || first != config_.first_errors.end()) {
    SimAnswer a;
    a.command = command;
    a.error = forced != config_.forced_errors.end() ? forced->second : first->second;
    // Erased only after its code has been copied, because erasing invalidates the iterator.
    if (forced == config_.forced_errors.end()) config_.first_errors.erase(first);  // once only
    out->push_back(std::move(a));
    return;
  }
  const CommandRow* row = find_command(command);
  if (row == nullptr) {
    out->push_back(packet_fault(SIM_ERR_UNKNOWN_COMMAND, true, command));
    return;
  }
  if (event.payload.size() < row->min_payload) {
    out->push_back(packet_fault(SIM_ERR_SHORT_PAYLOAD, true, command));
    return;
  }
  SimReply reply;
  row->handler(state_, SimRequest{command, event.payload, now_ms}, reply);
  if (reply.silent) return;
  // A handler can find a payload too short after the table accepted it: calibration item 3 needs
  // 138 bytes where the table asks for 2. Such errors also go out under command 0x00.
  if (is_packet_fault(reply.error)) {
    out->push_back(packet_fault(reply.error, true, command));
    return;
  }
  SimAnswer a;
  a.command = command;
  a.error = reply.error;
  // Data or a rate change that a handler set before failing is dropped.
  if (reply.error == SIM_OK) {
    a.data.swap(reply.data);
    a.switch_rate = reply.switch_rate;
  }
  out->push_back(std::move(a));
}

// Each key takes two steps, even for in and odd for out: step 5 is key 2 coming out, at index 25,
// and step 46 starts again at key 0.
void Handset::tick(long now_ms, std::vector<SimAnswer>* out) {
  KeypadState& k = state_.keypad;
  if (state_.powered_off || !k.running) return;
  // Only the schedule moves; step is kept, so the sequence resumes at the key event that was due.
  if (now_ms - k.next_ms > 2 * kKeyCycleMs) k.next_ms = now_ms;  // stalled: no burst of old keys
  while (now_ms >= k.next_ms) {
    unsigned key = (k.step / 2) % kKeyCount;
    bool going_in = k.step % 2 == 0;
    SimAnswer a;
    a.command = 0x14;
    a.data.push_back(key_lookup[going_in ? key : key + kKeyCount].code);
    out->push_back(std::move(a));
    // Advances from the scheduled time, not from now_ms, so late ticks do not make the test drift.
    // The waits are 300 ms after a key goes in and 700 ms after it comes out.
    k.next_ms += going_in ? kKeyHeldMs : kKeyCycleMs - kKeyHeldMs;
    ++k.step;
  }
}

// Returns -1 when no key event is pending, so callers must not treat that value as a time.
long Handset::deadline() const {
  if (state_.powered_off || !state_.keypad.running) return -1;
  return state_.keypad.next_ms;
}
