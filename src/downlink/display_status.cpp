// Displays of the identity, clock, ADC, power-management, GPIO and audio
// status responses.
#include "codes.h"
#include "console.h"
#include "convert.h"
#include "display_cases.h"
#include "identity.h"

void show_handset_text(const ResponseData& payload, std::size_t size) {
  std::string shown = field_text(payload.data, payload.length, size);
  // Written by pointer and size and not as a format string, so a percent sign sent by the handset
  // stays plain text.
  con_write(shown.data(), shown.size());
}

namespace {

// A text field of `size` bytes: its text, then every byte of the field in hex.
void show_text_field(const char* label, const char* hex_label, const ResponseData& payload, std::size_t size) {
  con_printf("%s", label);
  show_handset_text(payload, size);
  con_printf("\n%s", hex_label);
  // Runs over the whole field, not just the text: bytes after the first zero byte are shown too,
  // and those past the received length appear as 00.
  for (std::size_t i = 0; i < size; ++i) con_printf("%02X", payload.byte(i));
  con_printf("\n");
}

// The input bits are active low: a set bit means inactive.
const char* active_text(bool inactive_bit) { return inactive_bit ? "Inactive" : "Active"; }

}  // namespace

void show_imei(const ResponseData& p) {
  con_printf("Raw:  %02X%02X%02X%02X%02X%02X%02X%02X%02X\n", p.byte(0), p.byte(1), p.byte(2), p.byte(3), p.byte(4),
             p.byte(5), p.byte(6), p.byte(7), p.byte(8));
  con_printf("IMEI: %s\n", imei_display(p.data, p.length).c_str());
  con_printf("\n");
  con_printf("Decomposed:\n");
  con_printf("TAC: %02X%02X%02X\n", p.byte(0), p.byte(1), p.byte(2));
  con_printf("FAC: %02X\n", p.byte(3));
  con_printf("SNR: %02X%02X%02X\n", p.byte(4), p.byte(5), p.byte(6));
  con_printf("SVN: %02X\n", p.byte(7));
  // Only the high nibble of the ninth byte is the check digit: 0x70 gives 7.
  con_printf("CD:  %X\n", p.byte(8) >> 4);
}

void show_audio_status(const ResponseData& p) {
  con_printf("Alerter mode: %d\n", p.byte(0));
  con_printf("Audio mode: %d\n", p.byte(1));
  con_printf("Loopback configuration: %d\n", p.byte(2));
}

void show_flash_checksum(const ResponseData& p) {
  // Low byte first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned long before its
  // shift, so a top byte of 0x80 or more does not reach the sign bit of an int.
  unsigned long checksum = static_cast<unsigned long>(p.byte(0)) | static_cast<unsigned long>(p.byte(1)) << 8 |
                           static_cast<unsigned long>(p.byte(2)) << 16 | static_cast<unsigned long>(p.byte(3)) << 24;
  con_printf("0x%08lX\n", checksum);
}

void show_serial_number(const ResponseData& p) { show_text_field("Serial number: ", "Hex:           ", p, SERIAL_NUMBER_SIZE); }

void show_test_message(const ResponseData& p) { show_text_field("Message: ", "Hex:     ", p, TEST_MESSAGE_SIZE); }

// The payload has the year as a word, low byte first, then one byte each for month, day, hours,
// minutes and seconds. Whether the seconds are shown depends on global_int, which is set outside
// this function, and not on the payload.
void show_clock(const ResponseData& p) {
  int year = d16(static_cast<int>(p.word(0)));
  int month = p.byte(2);
  int day = p.byte(3);
  int hours = p.byte(4);
  int minutes = p.byte(5);
  int seconds = p.byte(6);
  con_printf("Year:  %d\n", year);
  con_printf("Month: %02d\n", month);
  con_printf("Day:   %02d\n", day);
  con_printf("Hours: %02d\n", hours);
  con_printf("Mins:  %02d\n", minutes);
  // Guards the index into month_lookup: a month outside the table is printed as a number instead.
  // Month 0 passes the test and uses entry 0.
  bool named = month < MONTH_COUNT;
  if (global_int == CLOCK_READ) {
    con_printf("Secs:  %02d\n", seconds);
    if (named) {
      con_printf("(%s-%02d-%02d %02d:%02d:%02d)\n", month_lookup[month], day, year, hours, minutes, seconds);
    } else {
      con_printf("(%02d-%02d-%02d %02d:%02d:%02d)\n", month, day, year, hours, minutes, seconds);
    }
  } else if (named) {
    con_printf("(%s-%02d-%02d %02d:%02d)\n", month_lookup[month], day, year, hours, minutes);
  } else {
    con_printf("(%02d-%02d-%02d %02d:%02d)\n", month, day, year, hours, minutes);
  }
}

void show_alarm_status(const ResponseData& p) {
  UINT8 state = p.byte(0);
  if (state == 0) {
    con_printf("Alarm Inactive\n");
  } else if (state == 1) {
    con_printf("** Alarm Active **\n");
  } else {
    // Any state other than 0 or 1 is shown with its raw value and not forced into one of the two.
    con_printf("Alarm status unknown (0x%02X)\n", state);
  }
}

void show_adc(const ResponseData& p) {
  con_printf("Batt voltage ADC: %d (0x%02X)\n", p.byte(0), p.byte(0));
  // Only the temperature byte is signed; 0xF6 shows as -10 beside its raw hex, while the other two
  // run from 0 to 255.
  con_printf("Temperature ADC:  %+d (0x%02X)\n", p.signed_byte(1), p.byte(1));
  con_printf("Batt type ADC:    %d (0x%02X)\n", p.byte(2), p.byte(2));
}

void show_batt_voltage_adc(const ResponseData& p) {
  con_printf("Batt voltage ADC:  %d   (0x%04X)\n", p.byte(0), x16(p.byte(0)));
}

void show_version_text(const ResponseData& p) {
  // Stays inside the buffer even for a full packet: display_command_data caps the length at
  // DATA_AREA_SIZE, and the area has one byte more. A caller passing another buffer must keep that
  // spare byte.
  p.data[p.length] = 0;
  con_printf("Version: ");
  show_handset_text(p, p.length);
  con_printf("\n");
}

void show_regulator_faults(const ResponseData& p) {
  UINT8 faults = p.byte(0);
  con_printf("Register: 0x%02X\n", faults);
  for (int n = 1; n <= 8; ++n) {
    // Bit 0 belongs to V1 and bit 7 to V8, so 0x05 reports faults on V1 and V3. Both format
    // strings take the one number n.
    con_printf((faults >> (n - 1)) & 1 ? "V%d : Fault\n" : "V%d : OK\n", n);
  }
}

void show_input_status(const ResponseData& p) {
  // One register byte with three inputs in bits 0 to 2. With 0x06 the power key is active, and the
  // alarm and DTR are inactive.
  UINT8 r = p.byte(0);
  con_printf("Register: 0x%02X\n", r);
  con_printf("Power key: %s\n", active_text(r & 0x01));
  con_printf("Alarm:     %s\n", active_text(r & 0x02));
  con_printf("DTR:       %s\n", active_text(r & 0x04));
}

void show_batt_temperature_adc(const ResponseData& p) {
  // Read as signed, so 0xFF is -1 and not 255.
  int t = p.signed_byte(0);
  con_printf("Battery temp ADC:  %+d   (0x%04X)\n", d16(t), x16(t));
}

void show_gpio_status(const ResponseData& p) {
  // Port and pin arrive as ASCII digits, and 48 is the code of '0': the byte 0x33 becomes 3. The
  // state in the third byte is binary and shown as it is.
  int port = p.byte(0) - 48;
  int pin = p.byte(1) - 48;
  con_printf("GPIO port %X\n", x16(port));
  con_printf("GPIO pin %d\n", d16(pin));
  con_printf("GPIO state: 0x%02X\n", p.byte(2));
}
