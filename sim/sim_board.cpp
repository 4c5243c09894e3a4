// Simulated handset: the board functions: link rate, power, keypad test,
// audio, real-time clock and alarm, ADCs, PMIC and GPIO.
#include "sim_handlers.h"

namespace {

// Checksum of the FLASH range: a per-range base folded with the calibration,
// so that it changes when the calibration does.
const UINT32 kFlashBase[2] = {0x3E1F72A4u, 0x7C3EE548u};

// The nominal readings. The ADC handlers add the handset's own offset and noise to voltage,
// temperature and current, while the battery type is answered exactly as it stands here.
constexpr UINT8 kBatteryVoltage = 0xC8;
constexpr int kTemperature = 25;
constexpr UINT8 kBatteryType = 0x3C;
constexpr UINT16 kCurrent = 0x0123;

// Days since 1970-01-01, negative before it. Years are counted from March, so a leap day falls at
// the very end of one. For 1970-01-01 the year becomes 1969: era 4, yoe 369, doy 306, doe 135080,
// and 584388 + 135080 - 719468 = 0.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero; taking off 399 first makes a negative year round down, so that
  // yoe stays within 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Checks one calendar field of a clock or alarm setting.
struct FieldRule {
  // Index of the field's byte in the payload, where byte 0 is the scope and bytes 1 and 2 are the
  // year.
  std::size_t at;
  unsigned low, high;
  ERROR_T error;
};
// Checked in this order, so the first bad field decides the error. The seconds must stay last,
// because the check for an alarm stops there.
const FieldRule kClockFields[] = {
    {3, 1, 12, SIM_ERR_RTC_MONTH},   {4, 1, 31, SIM_ERR_RTC_DAY},     {5, 0, 23, SIM_ERR_RTC_HOURS},
    {6, 0, 59, SIM_ERR_RTC_MINUTES}, {7, 0, 59, SIM_ERR_RTC_SECONDS},
};

// Reads p[1] to p[6], and p[7] with seconds, without looking at the size: the caller must have
// made sure of it. 1996 is the first year accepted.
ERROR_T check_clock_fields(const std::vector<UINT8>& p, bool with_seconds) {
  if (get_le16(&p[1]) <= 1995) return SIM_ERR_RTC_YEAR;
  for (const FieldRule& f : kClockFields) {
    // An alarm payload may end at p[6]; going on would read past its end.
    if (f.at == 7 && !with_seconds) break;
    if (p[f.at] < f.low || p[f.at] > f.high) return f.error;
  }
  return SIM_OK;
}

void put_clock(std::vector<UINT8>& out, long long seconds, bool with_seconds) {
  CivilTime t = civil_from_seconds(seconds);
  put16(out, static_cast<UINT16>(t.year));
  out.push_back(static_cast<UINT8>(t.month));
  out.push_back(static_cast<UINT8>(t.day));
  out.push_back(static_cast<UINT8>(t.hours));
  out.push_back(static_cast<UINT8>(t.minutes));
  if (with_seconds) out.push_back(static_cast<UINT8>(t.seconds));
}

// Both are typed digits, not numbers. Passing this check is what lets the GPIO handlers use port -
// '0' as an index and pin - '0' as a shift.
bool valid_gpio(UINT8 port, UINT8 pin) { return port >= '0' && port <= '3' && pin >= '0' && pin <= '7'; }

// An 8-bit ADC reads its lowest or highest code beyond its range.
UINT8 adc_byte(int v) { return static_cast<UINT8>(v < 0 ? 0 : v > 0xFF ? 0xFF : v); }
// A temperature ADC's code is signed.
UINT8 temperature_byte(int v) { return static_cast<UINT8>(static_cast<INT8>(v < -128 ? -128 : v > 127 ? 127 : v)); }

// A made-up start value for each register: 0 gives 0x07, 1 gives 0x24, 9 gives 0x0C after the
// wrap. The odd factor keeps the values of up to 256 registers distinct.
UINT8 pmic_pattern(unsigned reg) { return static_cast<UINT8>((reg * 0x1D + 0x07) & 0xFF); }

}  // namespace

// The inverse of civil_from_seconds. The fields are not checked here, and the LL factors keep the
// sums in signed 64-bit arithmetic.
long long seconds_from_civil(long long year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                             unsigned seconds) {
  return days_from_civil(year, month, day) * 86400 + hours * 3600LL + minutes * 60LL + seconds;
}

CivilTime civil_from_seconds(long long seconds) {
  // Rounds down for times before 1970, so that rest is never negative: -1 gives day -1 and rest
  // 86399, which is 23:59:59 on 31 December 1969.
  long long days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  long long rest = seconds - days * 86400;
  long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March: 0 is March, 10 is January. January and February therefore get their
  // calendar year back by the 1 added below.
  const unsigned mp = (5 * doy + 2) / 153;
  CivilTime t{};
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<long long>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hours = static_cast<unsigned>(rest / 3600);
  t.minutes = static_cast<unsigned>(rest / 60 % 60);
  t.seconds = static_cast<unsigned>(rest % 60);
  return t;
}

// Worked out from the last setting at each call, so nothing has to tick. Part seconds are dropped
// (1999 ms adds 1), and a time before the base adds nothing.
long long clock_now(const HandsetState& s, long now_ms) {
  long elapsed = now_ms - s.clock.base_ms;
  return s.clock.base_seconds + (elapsed > 0 ? elapsed / 1000 : 0);
}

// Computed, not latched: an alarm that is due stays active when read, and turns inactive if the
// clock is set back before it.
bool alarm_active(const HandsetState& s, long now_ms) {
  return s.clock.alarm_set && clock_now(s, now_ms) >= s.clock.alarm_seconds;
}

// The clock, the alarm and both calibration halves are left alone. The RF state is cleared before
// the calibration is loaded, since clearing it afterwards would wipe what was loaded.
void reset_working_state(HandsetState& s) {
  s.rf = RfState{};
  load_rf_from_calibration(s);
  s.dsp_memory.clear();
  s.ia_memory.clear();
  s.audio = AudioState{};
  s.regulators = 0x0F;
  for (unsigned r = 0; r < PMIC_REGISTER_COUNT; ++r) s.pmic[r] = pmic_pattern(r);
  s.gpio.fill(0);
  s.keypad = KeypadState{};
}

void sim_acknowledge(HandsetState&, const SimRequest&, SimReply&) {}

// Answered at the old rate; the switch follows the answer.
void sim_baud_rate(HandsetState&, const SimRequest& q, SimReply& r) {
  // Keeps the index inside baud_lookup; a refused request leaves switch_rate untouched.
  if (q.payload[0] >= BAUD_COUNT) {
    r.error = SIM_ERR_BAUD;
    return;
  }
  r.switch_rate = baud_lookup[q.payload[0]];
}

void sim_power_off(HandsetState& s, const SimRequest&, SimReply& r) {
  s.powered_off = true;
  r.silent = true;
}

void sim_hardware_reset(HandsetState& s, const SimRequest&, SimReply&) { reset_working_state(s); }

void sim_start_keypad(HandsetState& s, const SimRequest& q, SimReply&) {
  s.keypad.running = true;
  // The first report falls due a second after the request. Starting a test that already runs
  // begins it again from step 0.
  s.keypad.next_ms = q.now_ms + 1000;
  s.keypad.step = 0;
}

void sim_stop_keypad(HandsetState& s, const SimRequest&, SimReply&) { s.keypad.running = false; }

void sim_audio_tone(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 2) {
    r.error = SIM_ERR_TONE;
    return;
  }
  s.audio.tone = q.payload[0];
}

void sim_audio_loopback(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 4) {
    r.error = SIM_ERR_LOOPBACK;
    return;
  }
  s.audio.loopback = q.payload[0];
}

void sim_alerter(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 1) {
    r.error = SIM_ERR_ALERTER;
    return;
  }
  s.audio.alerter = q.payload[0];
}

void sim_audio_status(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data = {s.audio.alerter, s.audio.tone, s.audio.loopback};
}

void sim_flash_checksum(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 range = q.payload[0];
  if (range > 1) {
    r.error = SIM_ERR_FLASH_SIZE;
    return;
  }
  UINT32 sum = kFlashBase[range];
  // Both halves are folded in whichever range is asked for, so a changed calibration byte shows in
  // either checksum. The unsigned sum wraps at 32 bits by design of the type.
  for (UINT8 b : s.first_half) sum = sum * 31u + b;
  for (UINT8 b : s.second_half) sum = sum * 31u + b;
  // Lowest byte first: 0x3E1F72A4 would go out as A4 72 1F 3E.
  for (int i = 0; i < 4; ++i) r.data.push_back(static_cast<UINT8>(sum >> (8 * i)));
}

// Payload: scope (0 clock, 1 alarm), year (2 bytes), month, day, hours,
// minutes, and for the clock seconds.
void sim_store_clock(HandsetState& s, const SimRequest& q, SimReply& r) {
  const std::vector<UINT8>& p = q.payload;
  UINT8 scope = p[0];
  if (scope > 1) {
    r.error = SIM_ERR_RTC_SCOPE;
    return;
  }
  bool clock = scope == 0;
  // Only the eighth byte, the clock's seconds, is checked for here. The first seven must already
  // be present when the handler is called.
  if (clock && p.size() < 8) {
    r.error = SIM_ERR_SHORT_PAYLOAD;
    return;
  }
  r.error = check_clock_fields(p, clock);
  if (r.error != SIM_OK) return;
  // An alarm has no seconds and falls due at the start of its minute.
  long long seconds = seconds_from_civil(get_le16(&p[1]), p[3], p[4], p[5], p[6], clock ? p[7] : 0);
  if (clock) {
    // The two bases belong together: clock_now adds the time since base_ms to base_seconds, so
    // changing one alone would make the clock jump.
    s.clock.base_seconds = seconds;
    s.clock.base_ms = q.now_ms;
  } else {
    s.clock.alarm_seconds = seconds;
    s.clock.alarm_set = true;
  }
}

void sim_read_clock(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 scope = q.payload[0];
  if (scope > 1) {
    r.error = SIM_ERR_RTC_SCOPE;
    return;
  }
  if (scope == 0) {
    put_clock(r.data, clock_now(s, q.now_ms), true);
  } else {
    put_clock(r.data, s.clock.alarm_seconds, false);
  }
}

void sim_alarm_status(HandsetState& s, const SimRequest& q, SimReply& r) {
  r.data.push_back(alarm_active(s, q.now_ms) ? 1 : 0);
}

void sim_read_adcs(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.push_back(adc_byte(kBatteryVoltage + s.reading_offset[SPREAD_BATTERY_VOLTAGE] + s.noise.next(1)));
  r.data.push_back(temperature_byte(kTemperature + s.reading_offset[SPREAD_TEMPERATURE] + s.noise.next(1)));
  r.data.push_back(kBatteryType);
}

void sim_read_battery_voltage(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.push_back(adc_byte(kBatteryVoltage + s.reading_offset[SPREAD_BATTERY_VOLTAGE] + s.noise.next(1)));
}

void sim_read_battery_temperature(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.push_back(temperature_byte(kTemperature + s.reading_offset[SPREAD_BATTERY_TEMPERATURE] + s.noise.next(1)));
}

void sim_read_current(HandsetState& s, const SimRequest&, SimReply& r) {
  int current = kCurrent + s.reading_offset[SPREAD_CURRENT] + s.noise.next(4);
  // Limited before the cast, as -1 would otherwise be answered as 0xFFFF.
  put16(r.data, static_cast<UINT16>(current < 0 ? 0 : current > 0xFFFF ? 0xFFFF : current));
}

void sim_read_temperature(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.push_back(temperature_byte(kTemperature + s.reading_offset[SPREAD_TEMPERATURE] + s.noise.next(1)));
}

void sim_set_regulators(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] > 0x0F) {
    r.error = SIM_ERR_REGULATOR;
    return;
  }
  s.regulators = q.payload[0];
}

void sim_regulator_faults(HandsetState&, const SimRequest&, SimReply& r) { r.data.push_back(0x00); }

// Bit 0 power key, bit 1 alarm, bit 2 DTR; a set bit is an inactive input.
// The key is not pressed and DTR is held by the PC.
void sim_pmic_inputs(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 inputs = 0x01;
  // With the alarm idle the answer is 0x03, with it active 0x01; bit 2 stays clear in both.
  if (!alarm_active(s, q.now_ms)) inputs |= 0x02;
  r.data.push_back(inputs);
}

void sim_set_pmic_register(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] >= PMIC_REGISTER_COUNT) {
    r.error = SIM_ERR_PMIC_REGISTER;
    return;
  }
  s.pmic[q.payload[0]] = q.payload[1];
}

void sim_get_pmic_register(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (q.payload[0] >= PMIC_REGISTER_COUNT) {
    r.error = SIM_ERR_PMIC_REGISTER;
    return;
  }
  r.data = {q.payload[0], s.pmic[q.payload[0]]};
}

// Payload: port '0'..'3', pin '0'..'7', level '0' or '1', as typed.
void sim_gpio_control(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 port = q.payload[0], pin = q.payload[1], level = q.payload[2];
  if (!valid_gpio(port, pin) || (level != '0' && level != '1')) {
    r.error = SIM_ERR_GPIO;
    return;
  }
  // Pin '3' gives the mask 0x08, and only that bit of the port's byte changes.
  UINT8 mask = static_cast<UINT8>(1u << (pin - '0'));
  UINT8& bits = s.gpio[port - '0'];
  bits = static_cast<UINT8>(level == '1' ? bits | mask : bits & ~mask);
}

// Payload: port and pin digits. Answer: the two digits and the pin's level.
void sim_gpio_status(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT8 port = q.payload[0], pin = q.payload[1];
  if (!valid_gpio(port, pin)) {
    r.error = SIM_ERR_GPIO;
    return;
  }
  // The level goes back as the number 0 or 1, not as a digit: port '2', pin '5' set high answers
  // 0x32, 0x35, 0x01.
  r.data = {port, pin, static_cast<UINT8>((s.gpio[port - '0'] >> (pin - '0')) & 1)};
}
