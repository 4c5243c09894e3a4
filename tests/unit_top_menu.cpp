// The main menu, the key dispatch and the downlink block, on the scripted
// console and the in-memory port.
#include "downlink.h"
#include "fixture.h"
#include "main_loop.h"
#include "menus.h"
#include "parse.h"

namespace {

const char kMainMenu[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : Main menu : 19200 baud\n"
    "(Version 2.24 Korvalin TELM : Feb 26 2003)\n"
    "------------------------------------------------------------------------------\n"
    "1. Verify handset present and responding\n"
    "2. Download NVR calibration data and store to file\n"
    "3. Upload calibration data file and store to NVR\n"
    "4. Set baud rate\n"
    "5. Hardware Reset\n"
    "6. RF menu\n"
    "7. MMI board menu\n"
    "8. Non-volatile storage menu\n"
    "9. Audio menu\n"
    "A. Miscellaneous menu\n"
    "0. Quit\n";

class TopMenu : public FtTest {};

TEST_F(TopMenu, ScreenIsExact) {
  display_top_menu();
  EXPECT_EQ(console.screen(), kMainMenu);
}

struct KeyCase {
  const char* name;
  std::string input;  // the key, then any typed lines
  const char* wire;   // every frame written, end to end
  const char* text;   // what the handler prints after the key's echo
  MENU_STATE_T next;
};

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
  EXPECT_EQ(desired_baud_rate, 57600);
}

TEST_F(TopMenu, UnlistedKeysRedrawAfterTheUplinkHeader) {
  for (const char* key : {":", "B", "\x1b[A"}) {
    SCOPED_TRACE(key);
    ScriptedConsole keys(key);
    console_use(&keys);
    EXPECT_EQ(process_keypress(TOP_MENU), TOP_MENU);
    std::string screen = keys.screen();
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
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(TopMenu, UploadWithAnUnreadableFileSendsNothing) {
  console.feed("3");
  console.feed_line("/nonexistent/cal.txt");
  process_keypress(TOP_MENU);
  EXPECT_TRUE(port.frames.empty());
  EXPECT_NE(console.screen().find("-- ERROR : Could not open /nonexistent/cal.txt --\n   (No such file or directory)\n\n"), std::string::npos);
}

class Downlink : public FtTest {};

TEST_F(Downlink, BlockForVerify) {
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  handle_downlink_io();
  EXPECT_EQ(console.screen(), "\n-- Downlink --       \nCOMMAND: Verify handset present\nCommand OK\n\n");
  EXPECT_EQ(console.cursor_moves(), 0);  // row 1: no row above to move to
}

TEST_F(Downlink, BlockMovesToTheRowAbove) {
  console.write("\n\n\nSelect command >> ", 21);
  console.take_screen();
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  handle_downlink_io();
  EXPECT_EQ(console.cursor_moves(), 1);
}

TEST_F(Downlink, UnknownCodesAreShownInHex) {
  port.feed(downlink_frame(0x5B, {}, 0x39));
  handle_downlink_io();
  EXPECT_EQ(console.screen(),
            "\n-- Downlink --       \n"
            "Downlink data contains unknown command byte (0x5b)\n"
            "Downlink data contains unknown error byte (0x39)\n\n");
}

TEST_F(Downlink, ErrorLineNamesTheError) {
  port.feed(downlink_frame(0x1B, {}, 0x1D));
  handle_downlink_io();
  EXPECT_EQ(console.screen(), "\n-- Downlink --       \nCOMMAND: Read IMEI data\nERROR: IMEI store blank\n\n");
}

TEST_F(Downlink, PowerOffDescriptionKeepsItsLineEnd) {
  display_command(0x33);
  EXPECT_EQ(console.screen(),
            "COMMAND: Power off handset\nThe handset power is being held by an external signal eg. power key or DTR\n");
}

TEST_F(Downlink, BadPacketPrintsOnlyTheReceiverMessage) {
  port.feed(hex_bytes("02 1F 01 02 00 DC"));
  handle_downlink_io();
  EXPECT_EQ(console.screen(), "\n\nERROR: Invalid data packet checksum (0xdc)\n");
}

TEST_F(Downlink, KeycodeNames) {
  const std::pair<UINT8, const char*> cases[] = {
      {0x85, "Keycode: FIVE_KEY_OUT (0x85)\n"}, {0x17, "Keycode: Unknown (0x17)\n"},
      {0x00, "Keycode: ZERO_KEY_IN (0x00)\n"},  {0x96, "Keycode: FUNCTION_2_KEY_OUT (0x96)\n"},
      {0x97, "Keycode: Unknown (0x97)\n"},      {0x7F, "Keycode: Unknown (0x7f)\n"},
  };
  for (auto [code, text] : cases) {
    console.take_screen();
    display_keycode(code);
    EXPECT_EQ(console.take_screen(), text);
  }
}

class MainLoop : public FtTest {};

TEST_F(MainLoop, KeyBeforeByteThenPromptAfterEachTurn) {
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  console.feed("1");
  EXPECT_EQ(run_main_loop(), 0);  // ends at the end of the script
  std::string s = console.screen();
  std::size_t key = s.find("Sending verify handset present command to handset\n");
  std::size_t block = s.find("\n-- Downlink --       \nCOMMAND: Verify handset present\nCommand OK\n\n");
  ASSERT_NE(key, std::string::npos);
  ASSERT_NE(block, std::string::npos);
  EXPECT_LT(key, block);
  EXPECT_NE(s.find("Command OK\n\n\nSelect command >> "), std::string::npos);
  EXPECT_EQ(port.wire(), hex_bytes("02 0F 01 01 EC"));
}

TEST_F(MainLoop, QuitEndsWithoutAnotherPrompt) {
  console.feed("0");
  EXPECT_EQ(run_main_loop(), 0);
  std::string s = console.screen();
  std::string tail = "0\n\nExit from Quendral factory test software interface\n";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

TEST_F(MainLoop, PromptFollowsAnAbandonedPacket) {
  port.feed(hex_bytes("07"));
  EXPECT_EQ(run_main_loop(), 0);
  EXPECT_NE(console.screen().find("\n\nERROR: Received invalid header byte (0x07)\n\nSelect command >> "),
            std::string::npos);
}

TEST_F(MainLoop, LostDeviceIsReportedOnceAndEndsTheLoop) {
  port.set_lost("Input/output error");
  console.feed("1");
  EXPECT_EQ(run_main_loop(), 1);
  std::string s = console.screen();
  const std::string line = "\n\nERROR: Serial device memory has gone away (Input/output error)\n";
  ASSERT_NE(s.find(line), std::string::npos);
  EXPECT_EQ(s.find(line), s.rfind(line));
}

TEST_F(MainLoop, DeviceLostInTheMiddleOfAFrameIsOneReport) {
  port.feed(hex_bytes("02 1F 3B 07 01 02"));
  port.set_lost("Input/output error");
  EXPECT_EQ(run_main_loop(), 1);
  std::string s = console.screen();
  const std::string tail = "\nSelect command >> \n\nERROR: Serial device memory has gone away (Input/output error)\n";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  EXPECT_EQ(s.find("ERROR"), s.rfind("ERROR")) << s;
}

TEST_F(MainLoop, SubMenuZeroReturnsToTheMainMenu) {
  console.feed("60");
  run_main_loop();
  std::string s = console.screen();
  EXPECT_NE(s.rfind(std::string("0\n\n-- Uplink --\n") + kMainMenu), std::string::npos);
}

}  // namespace
