// Miscellaneous menu: board functions, the real-time clock and its alarm.
#include "mis_menu.h"

#include <cstring>

#include "console.h"
#include "convert.h"
#include "menu_keys.h"
#include "menus.h"

namespace {

// The selector byte of commands 0x28 and 0x29. A read also marks in
// global_int (CLOCK_READ, ALARM_READ) which layout its 0x29 response has.
constexpr UINT8 kSelectClock = 0;
constexpr UINT8 kSelectAlarm = 1;

struct DateTime {
  INT16 month = 1;
  INT16 day = 1;
  INT16 year = 1999;
  INT16 hours = 0;
  INT16 mins = 0;
  INT16 secs = 0;
};

UINT8 low8(INT16 value) { return static_cast<UINT8>(value & 0xFF); }

// Year (little-endian), month, day, hours, minutes into buffer[0..5].
void store_date_and_time(const DateTime& t, UINT8* buffer) {
  put_le16(buffer, static_cast<UINT16>(t.year));
  buffer[2] = low8(t.month);
  buffer[3] = low8(t.day);
  buffer[4] = low8(t.hours);
  buffer[5] = low8(t.mins);
}

bool rtc_read_request(const TypedInput&, UplinkPayload& payload) {
  global_int = CLOCK_READ;
  payload.bytes[0] = kSelectClock;
  payload.length = 1;
  return true;
}

bool alarm_read_request(const TypedInput&, UplinkPayload& payload) {
  global_int = ALARM_READ;
  payload.bytes[0] = kSelectAlarm;
  payload.length = 1;
  return true;
}

bool clock_setting(const TypedInput&, UplinkPayload& payload) {
  get_time_date(payload.bytes + 1);
  payload.bytes[0] = kSelectClock;
  payload.length = 8;
  return true;
}

bool alarm_setting(const TypedInput&, UplinkPayload& payload) {
  get_time_date_alarm(payload.bytes + 1);
  payload.bytes[0] = kSelectAlarm;
  payload.length = 7;
  return true;
}

// The typed port, pin and level characters, without a terminating zero.
bool gpio_text(const TypedInput& input, UplinkPayload& payload) {
  std::size_t len = std::strlen(input.line);
  std::memcpy(payload.bytes, input.line, len);
  payload.length = static_cast<LENGTH_T>(len);
  return true;
}

using C = Conversion;

constexpr MenuRow kMiscRows[] = {
    kVerifyRow,
    kInitAnalogRow,
    key('3', "Checksum FLASH")
        .asks("Enter range (0=1Mb, 1=2Mb): ", C::DEC)
        .says("Sending FLASH checksum command to handset\nWait for result\n")
        .sends(0x23, low_byte),
    key('4', "Read real time clock").says("Sending read RTC command to handset\n").sends(0x29, rtc_read_request),
    key('5', "Set real time clock").says("Setting time and date\n").sends(0x28, clock_setting).then_asks(kDateTimePrompt),
    key('6', "Read alarm time").says("Sending read RTC alarm command to handset\n").sends(0x29, alarm_read_request),
    key('7', "Set alarm time").says("Setting alarm time and date\n").sends(0x28, alarm_setting).then_asks(kDateTimePrompt),
    key('8', "Read alarm status").says("Sending alarm status check command to handset\n").sends(0x2A),
    key('9', "Read ADCs").says("Sending read ADC command to handset\n").sends(0x2B),
    key('A', "Read battery voltage ADC").says("Sending read batt voltage ADC command to handset\n").sends(0x2C),
    key('B', "Read battery temperature ADC").says("Sending read batt temperature ADC command to handset\n").sends(0x4F),
    kReadBatteryCalibrationRow,
    kReadBuildInformationRow,
    read_dsp_firmware_row("Read DSP firmware information"),
    key('F', "Setup PMIC regulators")
        .asks("Enter regulator configuration (0x00..0x0F): ", C::HEX)
        .says("Sending PMIC regulator setup command to handset\n")
        .sends(0x31, low_byte),
    key('G', "Read PMIC regulator fault data").says("Sending read PMIC fault code command to handset\n").sends(0x32),
    key('H', "Read PMIC input status data").says("Sending read PMIC input status command to handset\n").sends(0x34),
    key('I', "Power off handset")
        .says("Sending power off command to handset\nHandset should not respond further to this command\n")
        .sends(POWER_OFF_COMMAND),
    key('J', "Control GPIO pin")
        .leads("Port  (0=PORT A, 1=PORT B, 2=PORT C, 3=PORT D)\nPin   (0-7)\nSet   (0=Low, 1=High)\n")
        .asks("Enter (Port/Pin/Set, no separation): ", C::TEXT)
        .says("Sending set GPIO command to handset\n")
        .sends(0x3A, gpio_text),
};

}  // namespace

constexpr Menu kMiscMenu(MISC_MENU, "Miscellaneous sub menu", kMiscRows);

void display_misc_menu() { draw_menu(kMiscMenu); }

MENU_STATE_T handle_misc_keypress(signed char keypress) { return handle_menu_key(kMiscMenu, keypress); }

void get_time_date(UINT8* buffer) {
  char string_buffer[KEY_BUFFER_SIZE];
  DateTime t;
  con_printf("Format: MM DD YYYY HH MM SS (Eg: 02 25 1999 17 01 00)\n");
  con_printf("US date format, 24hr time format\n");
  con_printf("%s", kDateTimePrompt);
  con_gets(string_buffer, sizeof string_buffer);
  ft_sscanf(string_buffer, "%hd %hd %hd %hd %hd %hd", &t.month, &t.day, &t.year, &t.hours, &t.mins, &t.secs);
  store_date_and_time(t, buffer);
  buffer[6] = low8(t.secs);
}

void get_time_date_alarm(UINT8* buffer) {
  char string_buffer[KEY_BUFFER_SIZE];
  DateTime t;
  con_printf("Format: MM DD YYYY HH MM (Eg: 02 25 1999 17 01)\n");
  con_printf("US date format, 24hr time format\n");
  con_printf("%s", kDateTimePrompt);
  con_gets(string_buffer, sizeof string_buffer);
  ft_sscanf(string_buffer, "%hd %hd %hd %hd %hd", &t.month, &t.day, &t.year, &t.hours, &t.mins);
  store_date_and_time(t, buffer);
}
