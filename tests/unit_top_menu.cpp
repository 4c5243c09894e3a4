// The main menu and the key dispatch, on the scripted console and the
// in-memory port.
#include "fixture.h"
#include "main_menu_screen.h"
#include "menus.h"
#include "parse.h"

namespace {

// Feeds keystrokes to the main menu through a scripted console and checks three results: the next
// menu state, the bytes written to the in-memory port and the text on the screen.
class TopMenu : public FtTest {};

TEST_F(TopMenu, ScreenIsExact) {
  display_top_menu();
  EXPECT_EQ(console.screen(), kMainMenu);
}

struct KeyCase {
  const char* name;
  std::string input;  // the key, then any typed lines
  // Hex text, empty when nothing may be sent. The last byte of a frame is the complement of the
  // sum of those before it: 02+0F+01+01 is 13, giving EC.
  const char* wire;   // every frame written, end to end
  const char* text;   // what the handler prints after the key's echo
  MENU_STATE_T next;
};

// The typed rate index goes out as one byte: 258 is 0x102 and leaves as 02, -1 as FF. A null text
// skips the screen check.
const KeyCase kKeys[] = {
    {"verify", "1", "02 0F 01 01 EC", "1\n\n-- Uplink --\nSending verify handset present command to handset\n", TOP_MENU},
    {"download calibration", "2", "02 0F 03 01 EA 02 0F 47 01 A6",
     "2\n\n-- Uplink --\nRequesting NVR calibration data from handset\n", TOP_MENU},
    {"reset", "5", "02 0F 35 01 B8", "5\n\n-- Uplink --\nResetting hardware\n", TOP_MENU},
    {"rate index 2", "42\n", "02 0F 1C 02 02 CE",
     "4\n\n-- Uplink --\nEnter new baud rate (0=19200, 1=38400, 2=57600, 3=115200): 2\n"
     "Sending baud rate setup command to handset\n",
     TOP_MENU},
    {"rate index 7 is sent all the same", "47\n", "02 0F 1C 02 07 C9", nullptr, TOP_MENU},
    {"rate 258 keeps its low byte", "4258\n", "02 0F 1C 02 02 CE", nullptr, TOP_MENU},
    {"rate -1 sends FF", "4-1\n", "02 0F 1C 02 FF D1", nullptr, TOP_MENU},
    {"quit", "0", "", "0\n\nExit from Quendral factory test software interface\n", QUIT},
};

TEST_F(TopMenu, KeysSendExactFrames) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.name);
    ScriptedConsole keys(c.input);
    console_use(&keys);
    // The port is shared by all cases, and wire() would otherwise still hold the earlier frames.
    port.frames.clear();
    MENU_STATE_T next = process_keypress(TOP_MENU);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(port.wire(), hex_bytes(c.wire));
    if (c.text != nullptr) {
      EXPECT_EQ(keys.screen(), c.text);
    }
  }
}

TEST_F(TopMenu, RateIndexSetsTheDesiredRateOnlyWhenValid) {
  console.feed("42\n");
  process_keypress(TOP_MENU);
  EXPECT_EQ(desired_baud_rate, 57600);
  EXPECT_EQ(baud_rate, 19200);  // unchanged until the handset accepts
  console.feed("47\n");
  process_keypress(TOP_MENU);
  // Index 7 was sent, yet the rate chosen by index 2 stays.
  EXPECT_EQ(desired_baud_rate, 57600);
}

TEST_F(TopMenu, UnlistedKeysRedrawAfterTheUplinkHeader) {
  // ':' and 'B' come right after '9' and 'A', the last keys of their ranges.
  for (const char* key : {":", "B", "\x1b[A"}) {
    SCOPED_TRACE(key);
    ScriptedConsole keys(key);
    console_use(&keys);
    EXPECT_EQ(process_keypress(TOP_MENU), TOP_MENU);
    std::string screen = keys.screen();
    // An escape sequence isn't echoed, unlike a printable key.
    std::string echo = key[0] == 0x1b ? "" : key;
    EXPECT_EQ(screen, echo + "\n\n-- Uplink --\n" + kMainMenu);
  }
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(TopMenu, LowerCaseActsAsUpperCase) {
  console.feed("a");
  EXPECT_EQ(process_keypress(TOP_MENU), MISC_MENU);
}

TEST_F(TopMenu, MenuKeysEnterTheirMenus) {
  const std::pair<char, MENU_STATE_T> cases[] = {
      {'6', RF_MENU}, {'7', MMI_MENU}, {'8', NVR_MENU}, {'9', AUDIO_MENU}, {'A', MISC_MENU}};
  for (auto [key, state] : cases) {
    console.feed(std::string(1, key));
    EXPECT_EQ(process_keypress(TOP_MENU), state) << key;
  }
  // Entering a menu only changes the state.
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(TopMenu, UploadWithAnUnreadableFileSendsNothing) {
  console.feed("3");
  console.feed_line("/nonexistent/cal.txt");
  process_keypress(TOP_MENU);
  EXPECT_TRUE(port.frames.empty());
  // The second line is the system's text for a missing file.
  EXPECT_NE(console.screen().find("-- ERROR : Could not open /nonexistent/cal.txt --\n   (No such file or directory)\n\n"), std::string::npos);
}

}  // namespace
