// Simulated handset: the command handlers, one group of commands per module
// (calibration, RF, non-volatile store, board), and the helpers they share.
// Each handler reads the request's payload (the table in sim_handset.cpp has
// already checked its minimum length), changes the state and fills the reply:
// data in the layout that the PC's displays and file writers read, or an
// error code and no data.
#pragma once

#include <cstddef>
#include <vector>

#include "bytes.h"
#include "sim_frame.h"
#include "sim_state.h"

struct SimRequest {
  COMMAND_T command;
  const std::vector<UINT8>& payload;
  long now_ms;
};

struct SimReply {
  std::vector<UINT8> data;
  ERROR_T error = SIM_OK;
  long switch_rate = 0;  // after this answer the link runs at this rate
  bool silent = false;   // no answer at all
};

using SimHandler = void (*)(HandsetState&, const SimRequest&, SimReply&);

// A 16-bit number appended to an answer, least significant byte first.
inline void put16(std::vector<UINT8>& out, UINT16 v) {
  out.push_back(static_cast<UINT8>(v & 0xFF));
  out.push_back(static_cast<UINT8>(v >> 8));
}
inline void text_into(UINT8* field, std::size_t size, const char* text) {
  std::size_t i = 0;
  for (; i < size && text[i] != '\0'; ++i) field[i] = static_cast<UINT8>(text[i]);
  for (; i < size; ++i) field[i] = 0;
}

// Power-on contents, and the working state that follows the calibration.
void set_factory_calibration(HandsetState& s);
void load_rf_from_calibration(HandsetState& s);
void set_factory_identity(HandsetState& s);
void reset_working_state(HandsetState& s);

// Calibration.
void sim_download_first_half(HandsetState&, const SimRequest&, SimReply&);   // 0x03
void sim_download_second_half(HandsetState&, const SimRequest&, SimReply&);  // 0x47
void sim_upload_first_half(HandsetState&, const SimRequest&, SimReply&);     // 0x02
void sim_calibration_update(HandsetState&, const SimRequest&, SimReply&);    // 0x1D

// RF.
void sim_initialise_analog(HandsetState&, const SimRequest&, SimReply&);        // 0x04
void sim_set_mode(HandsetState&, const SimRequest&, SimReply&);                 // 0x05
void sim_set_channel(HandsetState&, const SimRequest&, SimReply&);              // 0x06
void sim_set_power(HandsetState&, const SimRequest&, SimReply&);                // 0x07, 0x36
void sim_set_gsm_tx(HandsetState&, const SimRequest&, SimReply&);               // 0x08
void sim_set_dcs_tx(HandsetState&, const SimRequest&, SimReply&);               // 0x22
void sim_set_iq_gain(HandsetState&, const SimRequest&, SimReply&);              // 0x09
void sim_set_iq_quadrature(HandsetState&, const SimRequest&, SimReply&);        // 0x3F
void sim_set_i_offset(HandsetState&, const SimRequest&, SimReply&);             // 0x12
void sim_set_q_offset(HandsetState&, const SimRequest&, SimReply&);             // 0x13
void sim_set_vcxo_dac(HandsetState&, const SimRequest&, SimReply&);             // 0x0A, 0x39
void sim_set_vcxo_output_dac(HandsetState&, const SimRequest&, SimReply&);      // 0x37
void sim_set_polynomial(HandsetState&, const SimRequest&, SimReply&);           // 0x0B
void sim_set_rx_gain(HandsetState&, const SimRequest&, SimReply&);              // 0x0C
void sim_measure_rssi(HandsetState&, const SimRequest&, SimReply&);             // 0x0D
void sim_measure_frequency_error(HandsetState&, const SimRequest&, SimReply&);  // 0x0E
void sim_ccxo_profile(HandsetState&, const SimRequest&, SimReply&);             // 0x0F, 0x38
void sim_rssi_profile(HandsetState&, const SimRequest&, SimReply&);             // 0x10
void sim_rf_status(HandsetState&, const SimRequest&, SimReply&);                // 0x11
void sim_read_dsp(HandsetState&, const SimRequest&, SimReply&);                 // 0x3B
void sim_write_dsp(HandsetState&, const SimRequest&, SimReply&);                // 0x3C
void sim_read_ia(HandsetState&, const SimRequest&, SimReply&);                  // 0x3D
void sim_write_ia(HandsetState&, const SimRequest&, SimReply&);                 // 0x3E
void sim_set_ip2_mag(HandsetState&, const SimRequest&, SimReply&);              // 0x42
void sim_set_ip2_temp(HandsetState&, const SimRequest&, SimReply&);             // 0x4A
void sim_measure_ip2(HandsetState&, const SimRequest&, SimReply&);              // 0x43
void sim_start_ip2(HandsetState&, const SimRequest&, SimReply&);                // 0x44
void sim_end_ip2(HandsetState&, const SimRequest&, SimReply&);                  // 0x45
void sim_start_pcs_band(HandsetState&, const SimRequest&, SimReply&);           // 0x46
void sim_bandgap_tuning(HandsetState&, const SimRequest&, SimReply&);           // 0x59

// Non-volatile store.
void sim_store_imei(HandsetState&, const SimRequest&, SimReply&);              // 0x1A
void sim_read_imei(HandsetState&, const SimRequest&, SimReply&);               // 0x1B
void sim_read_serial(HandsetState&, const SimRequest&, SimReply&);             // 0x24
void sim_read_test_message(HandsetState&, const SimRequest&, SimReply&);       // 0x25
void sim_write_serial(HandsetState&, const SimRequest&, SimReply&);            // 0x26
void sim_write_test_message(HandsetState&, const SimRequest&, SimReply&);      // 0x27
void sim_read_battery_cal(HandsetState&, const SimRequest&, SimReply&);        // 0x2D
void sim_store_battery_cal(HandsetState&, const SimRequest&, SimReply&);       // 0x2E
void sim_dsp_version(HandsetState&, const SimRequest&, SimReply&);             // 0x2F
void sim_build_information(HandsetState&, const SimRequest&, SimReply&);       // 0x30
void sim_init_flash_read_write(HandsetState&, const SimRequest&, SimReply&);   // 0x40, 0x41
void sim_init_flash_read_only(HandsetState&, const SimRequest&, SimReply&);    // 0x48, 0x49
void sim_query_flash_read_write(HandsetState&, const SimRequest&, SimReply&);  // 0x4E
void sim_query_flash_read_only(HandsetState&, const SimRequest&, SimReply&);   // 0x5A
void sim_read_small_record(HandsetState&, const SimRequest&, SimReply&);       // 0x53
void sim_store_small_record(HandsetState&, const SimRequest&, SimReply&);      // 0x54
void sim_read_large_record(HandsetState&, const SimRequest&, SimReply&);       // 0x55
void sim_store_large_record(HandsetState&, const SimRequest&, SimReply&);      // 0x56
void sim_read_downloadables(HandsetState&, const SimRequest&, SimReply&);      // 0x57
void sim_store_downloadables(HandsetState&, const SimRequest&, SimReply&);     // 0x58

// Board: link, power, keypad, audio, clock, ADCs, PMIC, GPIO.
void sim_acknowledge(HandsetState&, const SimRequest&, SimReply&);               // 0x01, 0x51
void sim_baud_rate(HandsetState&, const SimRequest&, SimReply&);                 // 0x1C
void sim_power_off(HandsetState&, const SimRequest&, SimReply&);                 // 0x33
void sim_hardware_reset(HandsetState&, const SimRequest&, SimReply&);            // 0x35
void sim_start_keypad(HandsetState&, const SimRequest&, SimReply&);              // 0x14
void sim_stop_keypad(HandsetState&, const SimRequest&, SimReply&);               // 0x15
void sim_audio_tone(HandsetState&, const SimRequest&, SimReply&);                // 0x1E
void sim_audio_loopback(HandsetState&, const SimRequest&, SimReply&);            // 0x1F
void sim_alerter(HandsetState&, const SimRequest&, SimReply&);                   // 0x20
void sim_audio_status(HandsetState&, const SimRequest&, SimReply&);              // 0x21
void sim_flash_checksum(HandsetState&, const SimRequest&, SimReply&);            // 0x23
void sim_store_clock(HandsetState&, const SimRequest&, SimReply&);               // 0x28
void sim_read_clock(HandsetState&, const SimRequest&, SimReply&);                // 0x29
void sim_alarm_status(HandsetState&, const SimRequest&, SimReply&);              // 0x2A
void sim_read_adcs(HandsetState&, const SimRequest&, SimReply&);                 // 0x2B
void sim_read_battery_voltage(HandsetState&, const SimRequest&, SimReply&);      // 0x2C
void sim_read_battery_temperature(HandsetState&, const SimRequest&, SimReply&);  // 0x4F
void sim_read_current(HandsetState&, const SimRequest&, SimReply&);              // 0x4D
void sim_read_temperature(HandsetState&, const SimRequest&, SimReply&);          // 0x50
void sim_set_regulators(HandsetState&, const SimRequest&, SimReply&);            // 0x31
void sim_regulator_faults(HandsetState&, const SimRequest&, SimReply&);          // 0x32
void sim_pmic_inputs(HandsetState&, const SimRequest&, SimReply&);               // 0x34
void sim_set_pmic_register(HandsetState&, const SimRequest&, SimReply&);         // 0x4B
void sim_get_pmic_register(HandsetState&, const SimRequest&, SimReply&);         // 0x4C
void sim_gpio_control(HandsetState&, const SimRequest&, SimReply&);              // 0x3A
void sim_gpio_status(HandsetState&, const SimRequest&, SimReply&);               // 0x52

// The clock now, in seconds since 1970 (local time), and its calendar form.
long long clock_now(const HandsetState& s, long now_ms);
struct CivilTime {
  long long year;
  unsigned month, day, hours, minutes, seconds;
};
CivilTime civil_from_seconds(long long seconds);
long long seconds_from_civil(long long year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                             unsigned seconds);
bool alarm_active(const HandsetState& s, long now_ms);
