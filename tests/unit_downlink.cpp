// The downlink block: a received packet shown under its header, on the
// scripted console and the in-memory port.
#include "downlink.h"
#include "fixture.h"

namespace {

class Downlink : public FtTest {};

TEST_F(Downlink, BlockForVerify) {
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  handle_downlink_io();
  EXPECT_EQ(console.screen(), "\n-- Downlink --       \nCOMMAND: Verify handset present\nCommand OK\n\n");
  EXPECT_EQ(console.cursor_moves(), 0);  // row 1: no row above to move to
}

TEST_F(Downlink, BlockMovesToTheRowAbove) {
  // Three line ends put the cursor on row 4, so there is a row above the prompt to move to. The
  // count 21 is those three plus the 18 characters of the prompt.
  console.write("\n\n\nSelect command >> ", 21);
  console.take_screen();
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  handle_downlink_io();
  EXPECT_EQ(console.cursor_moves(), 1);
}

TEST_F(Downlink, UnknownCodesAreShownInHex) {
  // Neither 0x5B nor 0x39 has a name, so each falls back to a message with its value in hex, in
  // place of the usual command and result lines.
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
  // The bytes before the checksum add up to 0x24, which calls for 0xDB; 0xDC fails, and the
  // block's header is not printed.
  port.feed(hex_bytes("02 1F 01 02 00 DC"));
  handle_downlink_io();
  EXPECT_EQ(console.screen(), "\n\nERROR: Invalid data packet checksum (0xdc)\n");
}

TEST_F(Downlink, KeycodeNames) {
  // 0x97 comes right after a named code, and 0x17 and 0x7F lie between named ones, so both the
  // upper end and the gap are covered.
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

}  // namespace
