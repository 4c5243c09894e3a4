// MMI board test and audio menus: frames, screens, unlisted keys and '0'.
#include <string>

#include "menu_cases.h"
#include "menus.h"

namespace {

class MmiAudioMenus : public MenuTest {};

const std::vector<KeyCase> kMmiKeys = {
    {"1 verify", '1', {}, {{0x01, ""}}},
    {"2 start keypad test", '2', {}, {{0x14, ""}}},
    {"3 stop keypad test", '3', {}, {{0x15, ""}}},
};

const std::vector<KeyCase> kAudioKeys = {
    {"1 verify", '1', {}, {{0x01, ""}}},
    {"2 initialize analog", '2', {}, {{0x04, ""}}},
    {"3 speaker tone", '3', {}, {{0x1E, "01"}}},
    {"4 line output tone", '4', {}, {{0x1E, "02"}}},
    {"5 cancel tone", '5', {}, {{0x1E, "00"}}},
    {"6 loopback 3", '6', {"3"}, {{0x1F, "03"}}},
    {"6 loopback 7 is sent although not offered", '6', {"7"}, {{0x1F, "07"}}},
    {"6 loopback -1", '6', {"-1"}, {{0x1F, "FF"}}},
    {"6 loopback 260 low byte", '6', {"260"}, {{0x1F, "04"}}},
    {"6 loopback empty line is 0", '6', {""}, {{0x1F, "00"}}},
    {"6 loopback letters are 0", '6', {"two"}, {{0x1F, "00"}}},
    {"7 alerter on", '7', {}, {{0x20, "01"}}},
    {"8 alerter off", '8', {}, {{0x20, "00"}}},
    {"9 audio status", '9', {}, {{0x21, ""}}},
};

TEST_F(MmiAudioMenus, MmiKeysSendTheirFrames) { press_all(handle_mmi_keypress, MMI_MENU, kMmiKeys); }

TEST_F(MmiAudioMenus, AudioKeysSendTheirFrames) { press_all(handle_audio_keypress, AUDIO_MENU, kAudioKeys); }

TEST_F(MmiAudioMenus, FramesOnTheWireAreExact) {
  struct Wire {
    const char* name;
    KeyHandler handler;
    char key;
    const char* typed;
    const char* wire;
  };
  const Wire kWire[] = {
      {"keypad test", handle_mmi_keypress, '2', nullptr, "02 0F 14 01 D9"},
      {"speaker tone", handle_audio_keypress, '3', nullptr, "02 0F 1E 02 01 CD"},
      {"cancel tone", handle_audio_keypress, '5', nullptr, "02 0F 1E 02 00 CE"},
      {"loopback 3", handle_audio_keypress, '6', "3", "02 0F 1F 02 03 CA"},
      {"loopback 7", handle_audio_keypress, '6', "7", "02 0F 1F 02 07 C6"},
  };
  for (const Wire& w : kWire) {
    SCOPED_TRACE(w.name);
    port.frames.clear();
    if (w.typed != nullptr) console.feed_line(w.typed);
    w.handler(w.key);
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], hex_bytes(w.wire));
  }
}

TEST_F(MmiAudioMenus, KeyTexts) {
  struct Screen {
    const char* name;
    KeyHandler handler;
    char key;
    const char* typed;
    const char* text;
  };
  const Screen kScreens[] = {
      {"keypad start", handle_mmi_keypress, '2', nullptr,
       "\n-- Uplink --\nSending start keypad test command to handset\n"},
      {"keypad stop", handle_mmi_keypress, '3', nullptr, "\n-- Uplink --\nSending stop keypad test command to handset\n"},
      {"loopback: prompt, then the announcement", handle_audio_keypress, '6', "2",
       "\n-- Uplink --\nEnter loopback (0=None, 1=Mic-Spk, 2=Mic-Line, 3=Line-Spk, 4=Line-Line): 2\n"
       "Sending loopback setup command to handset\n"},
      {"alerter", handle_audio_keypress, '7', nullptr,
       "\n-- Uplink --\nSending alerter tone generation command to handset\n"},
  };
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(s.name);
    if (s.typed != nullptr) console.feed_line(s.typed);
    s.handler(s.key);
    EXPECT_EQ(console.take_screen(), s.text);
  }
}

const char kMmiScreen[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : MMI board test sub menu : 19200 baud\n"
    "------------------------------------------------------------------------------\n"
    "1.  Verify handset present and responding\n"
    "2.  Start keypad test\n"
    "3.  Stop keypad test\n"
    "0.  Exit menu\n"
    "00. Quit\n";

const char kAudioScreen[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : Audio sub menu : 38400 baud\n"
    "------------------------------------------------------------------------------\n"
    "1.  Verify handset present and responding\n"
    "2.  Initialize analog\n"
    "3.  Generate 950Hz speaker tone\n"
    "4.  Generate 950Hz line output tone\n"
    "5.  Cancel tone\n"
    "6.  Enable audio loopback\n"
    "7.  Sound 4KHz alerter tone \n"
    "8.  Cancel alerter tone\n"
    "9.  Return audio status\n"
    "0.  Exit menu\n"
    "00. Quit\n";

TEST_F(MmiAudioMenus, ScreensAreExact) {
  display_mmi_menu();
  EXPECT_EQ(console.take_screen(), kMmiScreen);
  link_start_rate(38400);
  display_audio_menu();
  EXPECT_EQ(console.take_screen(), kAudioScreen);
}

TEST_F(MmiAudioMenus, UnlistedKeysRedrawTheMenu) {
  for (char key : {'4', '9', 'A', 'Z', ':'}) {
    SCOPED_TRACE(std::string("MMI ") + key);
    EXPECT_EQ(handle_mmi_keypress(key), MMI_MENU);
    EXPECT_EQ(console.take_screen(), std::string("\n-- Uplink --\n") + kMmiScreen);
  }
  link_start_rate(38400);
  for (char key : {'A', 'Z', ':', '-'}) {
    SCOPED_TRACE(std::string("audio ") + key);
    EXPECT_EQ(handle_audio_keypress(key), AUDIO_MENU);
    EXPECT_EQ(console.take_screen(), std::string("\n-- Uplink --\n") + kAudioScreen);
  }
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(MmiAudioMenus, ZeroReturnsToTheMainMenu) {
  display_top_menu();
  std::string top = console.take_screen();
  for (KeyHandler handler : {handle_mmi_keypress, handle_audio_keypress}) {
    EXPECT_EQ(handler('0'), TOP_MENU);
    EXPECT_EQ(console.take_screen(), "\n-- Uplink --\n" + top);
  }
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
