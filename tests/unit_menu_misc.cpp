// Miscellaneous menu: frames, the clock and alarm layouts with their
// presets, the clock/alarm mark, the GPIO text, screens and unlisted keys.
#include <algorithm>
#include <iterator>
#include <string>

#include "menu_cases.h"
#include "menus.h"
#include "mis_menu.h"

namespace {

class MiscMenu : public MenuTest {};

const std::vector<KeyCase> kMiscKeys = {
    {"1 verify", '1', {}, {{0x01, ""}}},
    {"2 initialize analog", '2', {}, {{0x04, ""}}},
    {"3 checksum 2 Mb", '3', {"1"}, {{0x23, "01"}}},
    {"3 checksum range 257 low byte", '3', {"257"}, {{0x23, "01"}}},
    {"3 checksum empty line is 0", '3', {""}, {{0x23, "00"}}},
    {"4 read clock", '4', {}, {{0x29, "00"}}},
    {"5 set clock", '5', {"02 25 1999 17 01 00"}, {{0x28, "00 CF 07 02 19 11 01 00"}}},
    {"5 empty line: 1 January 1999 00:00:00", '5', {""}, {{0x28, "00 CF 07 01 01 00 00 00"}}},
    {"5 month and day only", '5', {"02 25"}, {{0x28, "00 CF 07 02 19 00 00 00"}}},
    {"5 day 300 sends its low byte", '5', {"01 300 2000 00 00 00"}, {{0x28, "00 D0 07 01 2C 00 00 00"}}},
    {"5 parse stops at a bad field, rest preset", '5', {"03 04 2010 x 5 6"}, {{0x28, "00 DA 07 03 04 00 00 00"}}},
    {"6 read alarm", '6', {}, {{0x29, "01"}}},
    {"7 set alarm", '7', {"12 31 2004 23 59"}, {{0x28, "01 D4 07 0C 1F 17 3B"}}},
    {"7 empty line: presets", '7', {""}, {{0x28, "01 CF 07 01 01 00 00"}}},
    {"7 seconds typed are not read", '7', {"12 31 2004 23 59 30"}, {{0x28, "01 D4 07 0C 1F 17 3B"}}},
    {"8 alarm status", '8', {}, {{0x2A, ""}}},
    {"9 ADCs", '9', {}, {{0x2B, ""}}},
    {"A battery voltage ADC", 'A', {}, {{0x2C, ""}}},
    {"B battery temperature ADC", 'B', {}, {{0x4F, ""}}},
    {"C battery calibration", 'C', {}, {{0x2D, ""}}},
    {"D build information", 'D', {}, {{0x30, ""}}},
    {"E DSP firmware", 'E', {}, {{0x2F, ""}}},
    {"F regulators 0F", 'F', {"0F"}, {{0x31, "0F"}}},
    {"F regulators 0x0F", 'F', {"0x0F"}, {{0x31, "0F"}}},
    {"F regulators 1A", 'F', {"1A"}, {{0x31, "1A"}}},
    {"F regulators 1FF low byte", 'F', {"1FF"}, {{0x31, "FF"}}},
    {"F regulators empty line is 0", 'F', {""}, {{0x31, "00"}}},
    {"G PMIC fault", 'G', {}, {{0x32, ""}}},
    {"H PMIC input status", 'H', {}, {{0x34, ""}}},
    {"I power off", 'I', {}, {{0x33, ""}}},
    {"J GPIO 251", 'J', {"251"}, {{0x3A, "32 35 31"}}},
    {"J GPIO empty line, empty payload", 'J', {""}, {{0x3A, ""}}},
    {"J GPIO text as typed", 'J', {"3 0 x"}, {{0x3A, "33 20 30 20 78"}}},
};

TEST_F(MiscMenu, EveryKeySendsItsFrames) { press_all(handle_misc_keypress, MISC_MENU, kMiscKeys); }

TEST_F(MiscMenu, FramesOnTheWireAreExact) {
  struct Wire {
    const char* name;
    char key;
    const char* typed;
    const char* wire;
  };
  const Wire kWire[] = {
      {"set clock", '5', "02 25 1999 17 01 00", "02 0F 28 09 00 CF 07 02 19 11 01 00 BA"},
      {"set alarm", '7', "12 31 2004 23 59", "02 0F 28 08 01 D4 07 0C 1F 17 3B 65"},
      {"regulators", 'F', "0x0F", "02 0F 31 02 0F AC"},
      {"GPIO", 'J', "251", "02 0F 3A 04 32 35 31 18"},
      {"GPIO empty", 'J', "", "02 0F 3A 01 B3"},
      {"read clock", '4', nullptr, "02 0F 29 02 00 C3"},
      {"read alarm", '6', nullptr, "02 0F 29 02 01 C2"},
  };
  for (const Wire& w : kWire) {
    SCOPED_TRACE(w.name);
    port.frames.clear();
    if (w.typed != nullptr) console.feed_line(w.typed);
    handle_misc_keypress(w.key);
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], hex_bytes(w.wire));
  }
}

TEST_F(MiscMenu, ClockOrAlarmReadIsMarked) {
  handle_misc_keypress('6');
  EXPECT_EQ(global_int, ALARM_READ);
  handle_misc_keypress('4');
  EXPECT_EQ(global_int, CLOCK_READ);
  handle_misc_keypress('6');
  console.feed_line("");
  handle_misc_keypress('5');  // setting the clock leaves the mark alone
  EXPECT_EQ(global_int, ALARM_READ);
}

TEST_F(MiscMenu, KeyTexts) {
  struct Screen {
    const char* name;
    char key;
    const char* typed;
    const char* text;
  };
  const Screen kScreens[] = {
      {"checksum", '3', "0",
       "\n-- Uplink --\nEnter range (0=1Mb, 1=2Mb): 0\nSending FLASH checksum command to handset\nWait for result\n"},
      {"read clock", '4', nullptr, "\n-- Uplink --\nSending read RTC command to handset\n"},
      {"set clock", '5', "02 25 1999 17 01 00",
       "\n-- Uplink --\nSetting time and date\nFormat: MM DD YYYY HH MM SS (Eg: 02 25 1999 17 01 00)\n"
       "US date format, 24hr time format\nEnter date and time:\n02 25 1999 17 01 00\n"},
      {"set alarm", '7', "12 31 2004 23 59",
       "\n-- Uplink --\nSetting alarm time and date\nFormat: MM DD YYYY HH MM (Eg: 02 25 1999 17 01)\n"
       "US date format, 24hr time format\nEnter date and time:\n12 31 2004 23 59\n"},
      {"regulators", 'F', "3",
       "\n-- Uplink --\nEnter regulator configuration (0x00..0x0F): 3\nSending PMIC regulator setup command to handset\n"},
      {"power off", 'I', nullptr,
       "\n-- Uplink --\nSending power off command to handset\nHandset should not respond further to this command\n"},
      {"GPIO", 'J', "251",
       "\n-- Uplink --\nPort  (0=PORT A, 1=PORT B, 2=PORT C, 3=PORT D)\nPin   (0-7)\nSet   (0=Low, 1=High)\n"
       "Enter (Port/Pin/Set, no separation): 251\nSending set GPIO command to handset\n"},
  };
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(s.name);
    if (s.typed != nullptr) console.feed_line(s.typed);
    handle_misc_keypress(s.key);
    EXPECT_EQ(console.take_screen(), s.text);
  }
}

TEST_F(MiscMenu, DateEntryWritesOnlyItsBytes) {
  UINT8 clock[9];
  UINT8 alarm[8];
  std::fill(std::begin(clock), std::end(clock), 0xEE);
  std::fill(std::begin(alarm), std::end(alarm), 0xEE);
  console.feed_line("02 25 1999 17 01 00");
  get_time_date(clock + 1);
  console.feed_line("12 31 2004 23 59");
  get_time_date_alarm(alarm + 1);
  EXPECT_EQ(std::vector<UINT8>(clock, clock + 9), hex_bytes("EE CF 07 02 19 11 01 00 EE"));
  EXPECT_EQ(std::vector<UINT8>(alarm, alarm + 8), hex_bytes("EE D4 07 0C 1F 17 3B EE"));
}

const char kMiscScreen[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : Miscellaneous sub menu : 19200 baud\n"
    "------------------------------------------------------------------------------\n"
    "1.  Verify handset present and responding\n"
    "2.  Initialize analog\n"
    "3.  Checksum FLASH\n"
    "4.  Read real time clock\n"
    "5.  Set real time clock\n"
    "6.  Read alarm time\n"
    "7.  Set alarm time\n"
    "8.  Read alarm status\n"
    "9.  Read ADCs\n"
    "A.  Read battery voltage ADC\n"
    "B.  Read battery temperature ADC\n"
    "C.  Read battery calibration data\n"
    "D.  Read microcontroller build information\n"
    "E.  Read DSP firmware information\n"
    "F.  Setup PMIC regulators\n"
    "G.  Read PMIC regulator fault data\n"
    "H.  Read PMIC input status data\n"
    "I.  Power off handset\n"
    "J.  Control GPIO pin\n"
    "0.  Exit menu\n"
    "00. Quit\n";

TEST_F(MiscMenu, ScreenIsExact) {
  display_misc_menu();
  EXPECT_EQ(console.take_screen(), kMiscScreen);
}

TEST_F(MiscMenu, UnlistedKeysRedrawTheMenu) {
  for (char key : {':', ';', '@', 'K', 'Z'}) {
    SCOPED_TRACE(std::string(1, key));
    EXPECT_EQ(handle_misc_keypress(key), MISC_MENU);
    EXPECT_EQ(console.take_screen(), std::string("\n-- Uplink --\n") + kMiscScreen);
  }
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(MiscMenu, ZeroReturnsToTheMainMenu) {
  display_top_menu();
  std::string top = console.take_screen();
  EXPECT_EQ(handle_misc_keypress('0'), TOP_MENU);
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\n" + top);
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
