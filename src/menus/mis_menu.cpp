// Miscellaneous menu: board functions, the real-time clock and its alarm.
#include "mis_menu.h"

#include <cstring>
#include <iterator>

#include "console.h"
#include "convert.h"
#include "menu_keys.h"
#include "menus.h"

namespace {

const char* const kMiscLines[] = {
    "1.  Verify handset present and responding\n",
    "2.  Initialize analog\n",
    "3.  Checksum FLASH\n",
    "4.  Read real time clock\n",
    "5.  Set real time clock\n",
    "6.  Read alarm time\n",
    "7.  Set alarm time\n",
    "8.  Read alarm status\n",
    "9.  Read ADCs\n",
    "A.  Read battery voltage ADC\n",
    "B.  Read battery temperature ADC\n",
    "C.  Read battery calibration data\n",
    "D.  Read microcontroller build information\n",
    "E.  Read DSP firmware information\n",
    "F.  Setup PMIC regulators\n",
    "G.  Read PMIC regulator fault data\n",
    "H.  Read PMIC input status data\n",
    "I.  Power off handset\n",
    "J.  Control GPIO pin\n",
    "0.  Exit menu\n",
    "00. Quit\n",
};

// The selector byte of commands 0x28 and 0x29, and the global_int mark that
// tells the clock display which layout a 0x29 response has.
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
  put_word(buffer, static_cast<UINT16>(t.year));
  buffer[2] = low8(t.month);
  buffer[3] = low8(t.day);
  buffer[4] = low8(t.hours);
  buffer[5] = low8(t.mins);
}

bool rtc_read_request(const TypedInput&, Payload& payload) {
  global_int = kSelectClock;
  payload.bytes[0] = kSelectClock;
  payload.length = 1;
  return true;
}

bool alarm_read_request(const TypedInput&, Payload& payload) {
  global_int = kSelectAlarm;
  payload.bytes[0] = kSelectAlarm;
  payload.length = 1;
  return true;
}

bool clock_setting(const TypedInput&, Payload& payload) {
  get_time_date(payload.bytes + 1);
  payload.bytes[0] = kSelectClock;
  payload.length = 8;
  return true;
}

bool alarm_setting(const TypedInput&, Payload& payload) {
  get_time_date_alarm(payload.bytes + 1);
  payload.bytes[0] = kSelectAlarm;
  payload.length = 7;
  return true;
}

// The typed port, pin and level characters, without a terminating zero.
bool gpio_text(const TypedInput& input, Payload& payload) {
  std::size_t len = std::strlen(input.line);
  std::memcpy(payload.bytes, input.line, len);
  payload.length = static_cast<LENGTH_T>(len);
  return true;
}

using C = Conversion;

const MenuKey kMiscKeys[] = {
    {'1', "Sending verify handset present command to handset\n", nullptr, C::NONE, nullptr, 0x01, nullptr, nullptr},
    {'2', "Sending initialize analog command to handset\n", nullptr, C::NONE, nullptr, 0x04, nullptr, nullptr},
    {'3', nullptr, "Enter range (0=1Mb, 1=2Mb): ", C::DEC,
     "Sending FLASH checksum command to handset\nWait for result\n", 0x23, low_byte, nullptr},
    {'4', "Sending read RTC command to handset\n", nullptr, C::NONE, nullptr, 0x29, rtc_read_request, nullptr},
    {'5', "Setting time and date\n", nullptr, C::NONE, nullptr, 0x28, clock_setting, nullptr},
    {'6', "Sending read RTC alarm command to handset\n", nullptr, C::NONE, nullptr, 0x29, alarm_read_request,
     nullptr},
    {'7', "Setting alarm time and date\n", nullptr, C::NONE, nullptr, 0x28, alarm_setting, nullptr},
    {'8', "Sending alarm status check command to handset\n", nullptr, C::NONE, nullptr, 0x2A, nullptr, nullptr},
    {'9', "Sending read ADC command to handset\n", nullptr, C::NONE, nullptr, 0x2B, nullptr, nullptr},
    {'A', "Sending read batt voltage ADC command to handset\n", nullptr, C::NONE, nullptr, 0x2C, nullptr, nullptr},
    {'B', "Sending read batt temperature ADC command to handset\n", nullptr, C::NONE, nullptr, 0x4F, nullptr,
     nullptr},
    {'C', "Sending read battery calibration data command to handset\n", nullptr, C::NONE, nullptr, 0x2D, nullptr,
     nullptr},
    {'D', "Sending read microcontroller build information command to handset\n", nullptr, C::NONE, nullptr, 0x30,
     nullptr, nullptr},
    {'E', "Sending read DSP firmware information command to handset\n", nullptr, C::NONE, nullptr, 0x2F, nullptr,
     nullptr},
    {'F', nullptr, "Enter regulator configuration (0x00..0x0F): ", C::HEX,
     "Sending PMIC regulator setup command to handset\n", 0x31, low_byte, nullptr},
    {'G', "Sending read PMIC fault code command to handset\n", nullptr, C::NONE, nullptr, 0x32, nullptr, nullptr},
    {'H', "Sending read PMIC input status command to handset\n", nullptr, C::NONE, nullptr, 0x34, nullptr, nullptr},
    {'I', "Sending power off command to handset\nHandset should not respond further to this command\n", nullptr,
     C::NONE, nullptr, 0x33, nullptr, nullptr},
    {'J', "Port  (0=PORT A, 1=PORT B, 2=PORT C, 3=PORT D)\nPin   (0-7)\nSet   (0=Low, 1=High)\n",
     "Enter (Port/Pin/Set, no separation): ", C::TEXT, "Sending set GPIO command to handset\n", 0x3A, gpio_text,
     nullptr},
};

const SubMenu kMiscMenu = {MISC_MENU, display_misc_menu, kMiscKeys, std::size(kMiscKeys), nullptr, 0};

}  // namespace

void display_misc_menu() { draw_menu("Miscellaneous sub menu", kMiscLines, std::size(kMiscLines)); }

MENU_STATE_T handle_misc_keypress(signed char keypress) { return handle_sub_menu_key(kMiscMenu, keypress); }

void get_time_date(UINT8* buffer) {
  char string_buffer[KEY_BUFFER_SIZE];
  DateTime t;
  con_printf("Format: MM DD YYYY HH MM SS (Eg: 02 25 1999 17 01 00)\n");
  con_printf("US date format, 24hr time format\n");
  con_printf("Enter date and time:\n");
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
  con_printf("Enter date and time:\n");
  con_gets(string_buffer, sizeof string_buffer);
  ft_sscanf(string_buffer, "%hd %hd %hd %hd %hd", &t.month, &t.day, &t.year, &t.hours, &t.mins);
  store_date_and_time(t, buffer);
}
