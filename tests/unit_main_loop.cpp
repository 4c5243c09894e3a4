// The main loop's turns: keys, received packets, the prompt after each turn
// and the device going away, on the scripted console and the in-memory port.
#include "fixture.h"
#include "main_loop.h"
#include "main_menu_screen.h"

namespace {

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
