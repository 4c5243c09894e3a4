// RF command menu: the frame each key writes for the lines typed, its screen
// text, and the keys that only redraw or leave.
#include "menu_cases.h"
#include "menus.h"

namespace {

// Adds nothing to MenuTest; it only gives these tests a suite of their own.
class RfMenu : public MenuTest {};

// Words go out low byte first and values are cut to their field: channel 70000 is 0x11170 and
// sends 70 11, mode 300 is 0x12C and sends 2C. Channel, mode and read counts are decimal; DAC
// values and addresses are hex, with or without 0x. Words that are not typed stay 0, as do a bad
// word and those after it. Key G doubles the value and ORs in 0xC0: 5 gives 0x0A and then CA, 40
// gives 0x50 and then D0, and -3 gives FA, which has both bits already.
const std::vector<KeyCase> kRfKeys = {
    {"1 verify", '1', {}, {{0x01, ""}}},
    {"2 initialize analog", '2', {}, {{0x04, ""}}},
    {"3 channel 124", '3', {"124"}, {{0x06, "7C 00"}}},
    {"3 channel -2 as 16 bits", '3', {"-2"}, {{0x06, "FE FF"}}},
    {"3 channel 70000 keeps its low 16 bits", '3', {"70000"}, {{0x06, "70 11"}}},
    {"3 empty line sends 0", '3', {""}, {{0x06, "00 00"}}},
    {"3 letters send 0", '3', {"abc"}, {{0x06, "00 00"}}},
    {"4 mode 2", '4', {"2"}, {{0x05, "02"}}},
    {"4 mode 300 low byte", '4', {"300"}, {{0x05, "2C"}}},
    {"5 power -1", '5', {"-1"}, {{0x07, "FF"}}},
    {"6 GSM900 parameters", '6', {"0x10 0x20 0x30 0x40 0x50"}, {{0x08, "10 00 20 00 30 00 40 00 50 00"}}},
    {"6 words without prefix", '6', {"1234 ABCD ef 0 FFFF"}, {{0x08, "34 12 CD AB EF 00 00 00 FF FF"}}},
    {"6 two words typed, the rest 0", '6', {"1 2"}, {{0x08, "01 00 02 00 00 00 00 00 00 00"}}},
    {"6 conversion stops at a bad field", '6', {"1 zz 3 4 5"}, {{0x08, "01 00 00 00 00 00 00 00 00 00"}}},
    {"6 a sixth word is ignored", '6', {"1 2 3 4 5 6"}, {{0x08, "01 00 02 00 03 00 04 00 05 00"}}},
    {"7 DCS1800 parameters", '7', {"0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE"}, {{0x22, "AA AA BB BB CC CC DD DD EE EE"}}},
    {"8 CCXOI DAC", '8', {"0x123"}, {{0x39, "23 01"}}},
    {"9 CCXOO DAC", '9', {"3FF"}, {{0x37, "FF 03"}}},
    {"A polynomial, six words", 'A', {"1 2 3 4 5 6"}, {{0x0B, "01 00 02 00 03 00 04 00 05 00 06 00"}}},
    {"B frequency error", 'B', {}, {{0x0E, ""}}},
    {"C profile carries 0x01", 'C', {}, {{0x38, "01"}}},
    {"D Rx gain code", 'D', {"0x1F"}, {{0x0C, "1F 00"}}},
    {"E RSSI", 'E', {}, {{0x0D, ""}}},
    {"F RSSI profile", 'F', {}, {{0x10, ""}}},
    {"G gain imbalance 5", 'G', {"5"}, {{0x09, "CA"}}},
    {"G gain imbalance 0", 'G', {"0"}, {{0x09, "C0"}}},
    {"G gain imbalance 31", 'G', {"31"}, {{0x09, "FE"}}},
    {"G gain imbalance 40 mixes with 0xC0", 'G', {"40"}, {{0x09, "D0"}}},
    {"G gain imbalance -3", 'G', {"-3"}, {{0x09, "FA"}}},
    {"H quadrature", 'H', {"-128"}, {{0x3F, "80"}}},
    {"I DC offset -1", 'I', {"-1"}, {{0x12, "FF"}}},
    {"J DC offset", 'J', {"17"}, {{0x13, "11"}}},
    {"K RF status", 'K', {}, {{0x11, ""}}},
    {"L DSP read, three bytes", 'L', {"1A2 300"}, {{0x3B, "A2 01 2C"}}},
    {"L address only, count 0", 'L', {"1A2"}, {{0x3B, "A2 01 00"}}},
    {"M DSP write", 'M', {"0x1000 0xBEEF"}, {{0x3C, "00 10 EF BE"}}},
    {"N IA read", 'N', {"0x20 16"}, {{0x3D, "20 00 10"}}},
    {"O IA write", 'O', {"20 1"}, {{0x3E, "20 00 01 00"}}},
    {"P IP2 coefficients, two packets", 'P', {"1 2 3 4"}, {{0x42, "01 00 02 00"}, {0x4A, "03 00 04 00"}}},
    {"Q IP2 offset, N in hex", 'Q', {"1 2 10"}, {{0x43, "01 00 02 00 10 00"}}},
    {"R start IP2 calibration", 'R', {"0xA 0xB"}, {{0x44, "0A 00 0B 00"}}},
    {"S end IP2 calibration", 'S', {}, {{0x45, ""}}},
    {"T PCS band", 'T', {}, {{0x46, ""}}},
    {"U bandgap tuning", 'U', {}, {{0x59, ""}}},
};

// The table drives this test, so a new key needs a new row. P is the one row with two packets: its
// first two words go under 0x42 and the last two under 0x4A.
TEST_F(RfMenu, EveryKeySendsItsFrames) { press_all(handle_rf_keypress, RF_MENU, kRfKeys); }

// These frames are spelled out to the last byte, without the helpers that build expected frames
// elsewhere, so a mistake in those helpers cannot hide one in the code under test.
TEST_F(RfMenu, FramesOnTheWireAreExact) {
  struct Wire {
    const char* name;
    char key;
    // A null pointer when the key asks nothing; an empty string would feed an empty line instead.
    const char* typed;
    std::vector<const char*> wire;
  };
  // A frame is 02 0F, the command, a length that counts the payload and the last byte, the
  // payload, and the complement of the low byte of the sum of everything before it. For channel
  // 124, 02 + 0F + 06 + 03 + 7C + 00 is 0x96, and its complement is 69.
  const Wire kWire[] = {
      {"channel 124", '3', "124", {"02 0F 06 03 7C 00 69"}},
      {"GSM900 parameters", '6', "0x10 0x20 0x30 0x40 0x50", {"02 0F 08 0B 10 00 20 00 30 00 40 00 50 00 EB"}},
      {"gain imbalance 5", 'G', "5", {"02 0F 09 02 CA 19"}},
      {"DC offset -1", 'I', "-1", {"02 0F 12 02 FF DB"}},
      {"DSP read", 'L', "1A2 300", {"02 0F 3B 04 A2 01 2C E0"}},
      {"IP2 coefficients", 'P', "1 2 3 4", {"02 0F 42 05 01 00 02 00 A4", "02 0F 4A 05 03 00 04 00 98"}},
      {"CCXO profile", 'C', nullptr, {"02 0F 38 02 01 B3"}},
  };
  for (const Wire& w : kWire) {
    SCOPED_TRACE(w.name);
    port.frames.clear();
    if (w.typed != nullptr) console.feed_line(w.typed);
    handle_rf_keypress(w.key);
    // Stops the test before the loop indexes frames that are not there.
    ASSERT_EQ(port.frames.size(), w.wire.size());
    for (std::size_t i = 0; i < w.wire.size(); ++i) EXPECT_EQ(port.frames[i], hex_bytes(w.wire[i]));
  }
}

TEST_F(RfMenu, PromptComesBeforeTheAnnouncement) {
  console.feed_line("124");
  handle_rf_keypress('3');
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\nEnter channel number: 124\nSending channel command to handset\n");
}

// Two frames go out for this key, but one announcement stands for both.
TEST_F(RfMenu, IpTwoCoefficientsAnnounceOnce) {
  console.feed_line("1 2 3 4");
  handle_rf_keypress('P');
  EXPECT_EQ(console.take_screen(),
            "\n-- Uplink --\nEnter IP2 mag & temp coeffs (magI magQ tempI tempQ): 1 2 3 4\n"
            "Sending IP2 coefficients to handset\n");
}

TEST_F(RfMenu, PolynomialHasNoAnnouncement) {
  console.feed_line("1 2 3 4 5 6");
  handle_rf_keypress('A');
  EXPECT_EQ(console.take_screen(),
            "\n-- Uplink --\nEnter CCXO polynomial (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE 0xFFFF): 1 2 3 4 5 6\n");
}

TEST_F(RfMenu, ProfileKeyAsksNothing) {
  handle_rf_keypress('C');
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\nSending recover CCXO frequency error profile command to handset\n");
}

// Starts with a form feed and carries the link rate in its heading, so a test must set 57600
// before the menu is drawn. It is compared whole, so a new key needs its line here as well as its
// row in kRfKeys.
const char kRfScreen[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : RF command sub menu : 57600 baud\n"
    "------------------------------------------------------------------------------\n"
    "1.  Verify handset present and responding\n"
    "2.  Initialize analog\n"
    "3.  Set channel\n"
    "4.  Set transmit mode\n"
    "5.  Set transmit power\n"
    "6.  Set GSM900 transmit parameters\n"
    "7.  Set DCS1800 transmit parameters\n"
    "8.  Set CCXOI DAC\n"
    "9.  Set CCXOO DAC\n"
    "A.  Set CCXO polynomial\n"
    "B.  Measure frequency error\n"
    "C.  Recover CCXO frequency error prfile\n"
    "D.  Set reciver gain code\n"
    "E.  Measure RSSI\n"
    "F.  Recover gain stage RSSI profile\n"
    "G.  Set TxIQ gain imbalance\n"
    "H.  Set TxIQ quadrature\n"
    "I.  Set TxI DC offset\n"
    "J.  Set TxQ DC offset\n"
    "K.  Read current RF status\n"
    "L.  Read DSP memory\n"
    "M.  Write DSP memory\n"
    "N.  Read IA memory\n"
    "O.  Write IA memory\n"
    "P.  Set IP2 coefficients\n"
    "Q.  Measure IP2 offset\n"
    "R.  Start IP2 calibration\n"
    "S.  End IP2 calibration\n"
    "T.  Set PCS band\n"
    "U.  Calculate bandgap tuning\n"
    "0.  Exit menu\n"
    "00. Quit\n";

TEST_F(RfMenu, ScreenIsExact) {
  link_start_rate(57600);
  display_rf_menu();
  EXPECT_EQ(console.take_screen(), kRfScreen);
}

TEST_F(RfMenu, UnlistedKeysRedrawTheMenu) {
  link_start_rate(57600);
  // In ASCII '/' and ':' stand right beside the digits, and '@' and 'V' right beside the letters A
  // to U, so a range check that is off by one shows up here.
  for (char key : {':', '@', 'V', 'Z', '/', ' ', '\x1b'}) {
    SCOPED_TRACE(std::string(1, key));
    EXPECT_EQ(handle_rf_keypress(key), RF_MENU);
    EXPECT_EQ(console.take_screen(), std::string("\n-- Uplink --\n") + kRfScreen);
  }
  // Checked after the loop, so it covers every key pressed above.
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(RfMenu, ZeroReturnsToTheMainMenu) {
  // The main menu's text is taken from the program itself, so this test does not depend on its
  // wording. Taking it also empties the screen before the key is pressed.
  display_top_menu();
  std::string top = console.take_screen();
  EXPECT_EQ(handle_rf_keypress('0'), TOP_MENU);
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\n" + top);
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
