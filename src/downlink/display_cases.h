// The cases of display_command_data, one handler per response layout.
//
// Every handler reads the payload through ResponseData, which shows bytes past the
// received length as zeros: a layout longer than its payload never shows
// bytes of an earlier packet, and no handler reads past the data area.
#pragma once

#include <cstddef>

#include "ft.h"

struct ResponseData {
  UINT8* data;    // the data area of one downlink packet (DATA_AREA_SIZE + 1 bytes)
  UINT16 length;  // bytes received, at most DATA_AREA_SIZE

  UINT8 byte(std::size_t i) const { return i < length ? data[i] : 0; }
  int signed_byte(std::size_t i) const { return static_cast<INT8>(byte(i)); }
  unsigned word(std::size_t i) const { return byte(i) | (byte(i + 1) << 8); }
  int signed_word(std::size_t i) const { return static_cast<INT16>(word(i)); }
};

using display_handler = void (*)(const ResponseData& payload);

// Text from the handset: the first `size` bytes of the payload up to the
// first zero byte, each byte outside 0x20..0x7E shown as a tilde, so that no
// text can move the cursor or reprogram the terminal (display_status.cpp).
void show_handset_text(const ResponseData& payload, std::size_t size);

// Radio measurement and status (display_radio.cpp).
void show_rssi(const ResponseData& payload);
void show_frequency_error(const ResponseData& payload);
void show_ccxo_profile(const ResponseData& payload);
void show_gain_stage_profile(const ResponseData& payload);
void show_rf_status(const ResponseData& payload);
void show_memory_words(const ResponseData& payload);
void show_ip2_values(const ResponseData& payload);
void show_bandgap_tuning(const ResponseData& payload);

// Identity, clock and board status (display_status.cpp).
void show_imei(const ResponseData& payload);
void show_audio_status(const ResponseData& payload);
void show_flash_checksum(const ResponseData& payload);
void show_serial_number(const ResponseData& payload);
void show_test_message(const ResponseData& payload);
void show_clock(const ResponseData& payload);
void show_alarm_status(const ResponseData& payload);
void show_adc(const ResponseData& payload);
void show_batt_voltage_adc(const ResponseData& payload);
void show_version_text(const ResponseData& payload);
void show_regulator_faults(const ResponseData& payload);
void show_input_status(const ResponseData& payload);
void show_batt_temperature_adc(const ResponseData& payload);
void show_gpio_status(const ResponseData& payload);
