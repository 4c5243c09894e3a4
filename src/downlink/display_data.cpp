// display_command_data: the dispatch on the response's command code, and the
// cases that act rather than show (file writers, the confirmed rate change).
#include "console.h"
#include "display_cases.h"
#include "downlink.h"
#include "files.h"
#include "port.h"

namespace {

void show_communications_error(const ResponseData& payload) {
  if (payload.length != 0) {
    con_printf("Handset could not process incoming data byte (0x%02x)\n", payload.byte(0));
  } else {
    con_printf("Handset could not process incoming data packet\n");
  }
}

void save_calibration_data(const ResponseData& payload) {
  // The radio name: the payload's bytes up to its first zero byte. The file
  // keeps them as received.
  con_printf("Data ready from radio <");
  show_handset_text(payload, payload.length);
  con_printf(">\n");
  save_calibration_data_file(payload.data, payload.length);
}

void save_partial_calibration_data(const ResponseData& payload) { save_partial_cal_data_file(payload.data, payload.length); }

void save_battery_calibration(const ResponseData& payload) {
  con_printf("Battery calibration data:\n");
  for (std::size_t i = 0; i < BATT_CAL_SIZE; ++i) con_printf("[%d]  0x%02X\n", static_cast<int>(i), payload.byte(i));
  con_printf("Save batt cal data to file\n");
  save_batt_calibration_data_file(payload.data, payload.length);
}

void save_small_record(const ResponseData& payload) { save_mmi_small_record(payload.data, payload.length); }
void save_large_record(const ResponseData& payload) { save_mmi_large_record(payload.data, payload.length); }
void save_downloadables(const ResponseData& payload) { save_mmi_downloadables(payload.data, payload.length); }

// The handset has accepted the rate change: follow it. Without a valid
// requested rate there is nothing to follow, and the link stays as it is.
// The link switches and announces the rate; the banner names the new rate
// only once the port runs at it. A port that refuses it is reported, and the
// banner keeps the rate the line still has.
void apply_baud_rate(const ResponseData&) {
  if (!is_supported_rate(desired_baud_rate)) return;
  if (link_switch_rate(com_ptr, desired_baud_rate)) return;
  con_printf("ERROR: Could not set the port to %ld baud (%s); the link stays at %ld baud\n",
             static_cast<long>(desired_baud_rate), port_last_error(com_ptr).c_str(), static_cast<long>(baud_rate));
}

void show_keycode(const ResponseData& payload) {
  if (payload.length != 0) display_keycode(payload.byte(0));
}

struct DisplayCase {
  COMMAND_T command;
  bool success_only;  // nothing at all happens when the handset reports an error
  display_handler handler;
};

const DisplayCase kDisplayCases[] = {
    {0x00, false, show_communications_error},
    {0x03, true, save_calibration_data},
    {0x0D, false, show_rssi},
    {0x0E, false, show_frequency_error},
    {0x0F, false, show_ccxo_profile},
    {0x10, false, show_gain_stage_profile},
    {0x11, false, show_rf_status},
    {0x14, false, show_keycode},
    {0x1B, true, show_imei},
    {0x1C, true, apply_baud_rate},
    {0x21, false, show_audio_status},
    {0x23, false, show_flash_checksum},
    {0x24, true, show_serial_number},
    {0x25, true, show_test_message},
    {0x29, false, show_clock},
    {0x2A, false, show_alarm_status},
    {0x2B, true, show_adc},
    {0x2C, true, show_batt_voltage_adc},
    {0x2D, true, save_battery_calibration},
    {0x2F, false, show_version_text},
    {0x30, false, show_version_text},
    {0x32, false, show_regulator_faults},
    {0x34, false, show_input_status},
    {0x3B, false, show_memory_words},
    {0x3D, false, show_memory_words},
    {0x43, false, show_ip2_values},
    {0x44, false, show_ip2_values},
    {0x47, true, save_partial_calibration_data},
    {0x4F, true, show_batt_temperature_adc},
    {0x52, false, show_gpio_status},
    {0x53, true, save_small_record},
    {0x55, true, save_large_record},
    {0x57, true, save_downloadables},
    {0x59, true, show_bandgap_tuning},
};

const DisplayCase* find_case(COMMAND_T command) {
  for (const DisplayCase& c : kDisplayCases) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

}  // namespace

void display_command_data(UINT8 command, UINT8* data, UINT16 length, UINT8 error) {
  const DisplayCase* c = find_case(command);
  if (c == nullptr) return;
  // A refused first half of a calibration download still ends the claim of
  // an earlier download's file on the next second half.
  if (command == 0x03 && error != 0) forget_calibration_file();
  if (c->success_only && error != 0) return;
  // The data area holds DATA_AREA_SIZE bytes and one more for a terminator.
  ResponseData payload{data, length <= DATA_AREA_SIZE ? length : static_cast<UINT16>(DATA_AREA_SIZE)};
  c->handler(payload);
}
