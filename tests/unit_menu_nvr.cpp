// NVR storage menu: the frame each key writes, the pauses between packet
// pairs, the typed texts, the MMI read requests, and the keys whose file
// reader fails.
#include <string>

#include "menu_cases.h"
#include "menus.h"

namespace {

class NvrMenu : public MenuTest {};

const char kDigits30[] = "012345678901234567890123456789";
const char kDigits30Hex[] =
    "30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39";
const char kDigits30HexZero[] =
    "30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 00";

const std::vector<KeyCase> kNvrKeys = {
    {"1 verify", '1', {}, {{0x01, ""}}},
    {"2 calibration, both halves", '2', {}, {{0x03, ""}, {0x47, ""}}},
    {"5 IMEI", '5', {"1234567890123456"}, {{0x1A, "12 34 56 78 90 12 34 56 70"}}},
    {"6 read IMEI", '6', {}, {{0x1B, ""}}},
    {"7 serial number of 20 characters is cut to 15", '7', {"ABCDEFGHIJKLMNOPQRST"},
     {{0x26, "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"}}},
    {"7 serial number of 15 characters keeps its zero", '7', {"ABCDEFGHIJKLMNO"},
     {{0x26, "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 00"}}},
    {"7 serial number of 16 characters", '7', {"ABCDEFGHIJKLMNOP"},
     {{0x26, "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"}}},
    {"7 one character", '7', {"A"}, {{0x26, "41 00"}}},
    {"7 empty line, empty payload", '7', {""}, {{0x26, ""}}},
    {"8 read serial number", '8', {}, {{0x24, ""}}},
    {"9 test message of 30 characters", '9', {kDigits30}, {{0x27, kDigits30HexZero}}},
    {"9 test message of 31 characters is cut to 30", '9', {std::string(kDigits30) + "X"}, {{0x27, kDigits30Hex}}},
    {"9 empty line", '9', {""}, {{0x27, ""}}},
    {"A read test message", 'A', {}, {{0x25, ""}}},
    {"C read battery calibration", 'C', {}, {{0x2D, ""}}},
    {"D build information", 'D', {}, {{0x30, ""}}},
    {"E DSP firmware", 'E', {}, {{0x2F, ""}}},
    {"F serial full init", 'F', {}, {{0x49, ""}, {0x40, ""}}},
    {"G serial read-only init", 'G', {}, {{0x49, ""}}},
    {"H serial read/write init", 'H', {}, {{0x40, ""}}},
    {"I parallel full init", 'I', {}, {{0x48, ""}, {0x41, ""}}},
    {"J parallel read-only init", 'J', {}, {{0x48, ""}}},
    {"K parallel read/write init", 'K', {}, {{0x41, ""}}},
    {"L read-only init done?", 'L', {}, {{0x5A, ""}}},
    {"M read/write init done?", 'M', {}, {{0x4E, ""}}},
    {"N small record 300", 'N', {"300"}, {{0x53, "2C 01"}}},
    {"N small record, empty line is 0", 'N', {""}, {{0x53, "00 00"}}},
    {"P large record 2, 512 bytes", 'P', {"2", "512"}, {{0x55, "02 00 00 02"}}},
    {"P large record, no length typed", 'P', {"7", "x"}, {{0x55, "07 00 00 00"}}},
    {"R downloadables at 0x10234, 64 bytes", 'R', {"1 234", "64"}, {{0x57, "34 02 01 00 40 00"}}},
    {"R offset with one half typed", 'R', {"ABCD", "1"}, {{0x57, "00 00 CD AB 01 00"}}},
};

TEST_F(NvrMenu, EveryKeySendsItsFrames) { press_all(handle_nvr_keypress, NVR_MENU, kNvrKeys); }

TEST_F(NvrMenu, FramesOnTheWireAreExact) {
  struct Wire {
    const char* name;
    char key;
    std::vector<std::string> typed;
    std::vector<const char*> wire;
  };
  const Wire kWire[] = {
      {"calibration download", '2', {}, {"02 0F 03 01 EA", "02 0F 47 01 A6"}},
      {"serial full init", 'F', {}, {"02 0F 49 01 A4", "02 0F 40 01 AD"}},
      {"small record 300", 'N', {"300"}, {"02 0F 53 03 00 2C 01 6B"}},
      {"large record", 'P', {"2", "512"}, {"02 0F 55 05 00 02 00 00 02 90"}},
      {"downloadables", 'R', {"1 234", "64"}, {"02 0F 57 07 00 34 02 01 00 40 00 19"}},
      {"serial number", '7', {"AB"}, {"02 0F 26 04 41 42 00 41"}},
  };
  for (const Wire& w : kWire) {
    SCOPED_TRACE(w.name);
    port.frames.clear();
    for (const std::string& line : w.typed) console.feed_line(line);
    handle_nvr_keypress(w.key);
    ASSERT_EQ(port.frames.size(), w.wire.size());
    for (std::size_t i = 0; i < w.wire.size(); ++i) EXPECT_EQ(port.frames[i], hex_bytes(w.wire[i]));
  }
}

TEST_F(NvrMenu, ScreensOfTypedKeys) {
  struct Screen {
    const char* name;
    char key;
    std::vector<std::string> typed;
    const char* text;
  };
  const Screen kScreens[] = {
      {"full init announces once", 'F', {}, "\n-- Uplink --\nSending full init flash command (serial) to handset\n"},
      {"parallel full init announces once", 'I', {},
       "\n-- Uplink --\nSending full init flash command (parallel) to handset\n"},
      {"calibration download announces once", '2', {}, "\n-- Uplink --\nRequesting NVR calibration data from handset\n"},
      {"serial number: announcement before the prompt", '7', {"SN1"},
       "\n-- Uplink --\nSending store serial number command to handset\n(Max length 15 characters)\n"
       "Enter serial number: SN1\n"},
      {"test message", '9', {"hello"},
       "\n-- Uplink --\nSending store test message command to handset\n(Max length 30 characters)\n"
       "Enter test message: hello\n"},
      {"small record", 'N', {"3"}, "\n-- Uplink --\nRequesting MMI small record from handset\nEnter record number: 3\n"},
      {"large record", 'P', {"2", "512"},
       "\n-- Uplink --\nRequesting MMI large record from handset\nEnter record number: 2\n"
       "Enter data length (bytes): 512\n"},
      {"downloadables", 'R', {"1 234", "64"},
       "\n-- Uplink --\nRequesting MMI downloadable data to handset\nEnter 32-bit offset (MS LS): 1 234\n"
       "Enter data length (bytes): 64\n"},
      {"IMEI", '5', {"1234567890123456"},
       "\n-- Uplink --\nStoring IMEI in GSM 03.03 format (TAC:6 FAC:2 SNR:6 SVN:2)\n"
       "16 BCD digits required\nEnter IMEI: 1234567890123456\nCalculated GSM 02.16 check digit: 7\n"},
  };
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(s.name);
    for (const std::string& line : s.typed) console.feed_line(line);
    handle_nvr_keypress(s.key);
    EXPECT_EQ(console.take_screen(), s.text);
  }
}

TEST_F(NvrMenu, FailedReaderSendsNothingAndPrintsNothingMore) {
  struct Failure {
    const char* name;
    char key;
    const char* text;
  };
  const Failure kFailures[] = {
      {"calibration upload", '3',
       "\n-- Uplink --\nSending NVR calibration data to handset\nEnter calibration data filename: nofile\n"
       "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
      {"partial update", '4',
       "\n-- Uplink --\nSending partial NVR calibration data update to handset\n"
       "Enter calibration data filename: nofile\n-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
      {"battery calibration", 'B',
       "\n-- Uplink --\nSending battery calibration data to handset\nEnter battery calibration data filename: nofile\n"
       "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
      {"small record", 'O',
       "\n-- Uplink --\nSending MMI small record to handset\nEnter data filename: nofile\n"
       "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
      {"large record", 'Q',
       "\n-- Uplink --\nSending MMI large record to handset\nEnter data filename: nofile\n"
       "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
      {"downloadables", 'S',
       "\n-- Uplink --\nSending MMI downloadable data to handset\nEnter data filename: nofile\n"
       "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    console.feed_line("nofile");
    EXPECT_EQ(handle_nvr_keypress(f.key), NVR_MENU);
    EXPECT_EQ(console.take_screen(), f.text);
    EXPECT_FALSE(console.input_left());
    EXPECT_TRUE(port.frames.empty());
  }
}

TEST_F(NvrMenu, EndOfInputAtTheImeiPromptSendsNothing) {
  console.feed_line("123");
  EXPECT_THROW(handle_nvr_keypress('5'), ConsoleClosed);
  EXPECT_TRUE(port.frames.empty());
}

const char kNvrScreen[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : NVR storage sub menu : 115200 baud\n"
    "------------------------------------------------------------------------------\n"
    "1.  Verify handset present and responding\n"
    "2.  Read NVR calibration data and store to file\n"
    "3.  Upload calibration data file and store to NVR\n"
    "4.  Partial NVR calibration data store update\n"
    "5.  Store IMEI\n"
    "6.  Read IMEI\n"
    "7.  Store serial number\n"
    "8.  Read serial number\n"
    "9.  Store test message\n"
    "A.  Read test message\n"
    "B.  Store battery calibration data\n"
    "C.  Read battery calibration data\n"
    "D.  Read microcontroller build information\n"
    "E.  Read DSP firmware version\n"
    "F.  Serial full flash Init (G + H)\n"
    "G.  Serial init flash read-only sectors\n"
    "H.  Serial init flash read/write sectors\n"
    "I.  Parallel full flash init (J + K)\n"
    "J.  Parallel init flash read-only sectors\n"
    "K.  Parallel init flash read/write sectors\n"
    "L.  Query init flash read-only complete\n"
    "M.  Query init flash read/write complete\n"
    "N.  Read MMI Small Record\n"
    "O.  Store MMI Small Record\n"
    "P.  Read MMI Large Record\n"
    "Q.  Store MMI Large Record\n"
    "R.  Read MMI Downloadable Data\n"
    "S.  Store MMI Downloadable Data\n"
    "0.  Exit menu\n"
    "00. Quit\n";

TEST_F(NvrMenu, ScreenIsExact) {
  link_start_rate(115200);
  display_nvr_menu();
  EXPECT_EQ(console.take_screen(), kNvrScreen);
}

TEST_F(NvrMenu, UnlistedKeysRedrawTheMenu) {
  link_start_rate(115200);
  for (char key : {'T', 'Z', ':', '?', '#'}) {
    SCOPED_TRACE(std::string(1, key));
    EXPECT_EQ(handle_nvr_keypress(key), NVR_MENU);
    EXPECT_EQ(console.take_screen(), std::string("\n-- Uplink --\n") + kNvrScreen);
  }
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(NvrMenu, ZeroReturnsToTheMainMenu) {
  display_top_menu();
  std::string top = console.take_screen();
  EXPECT_EQ(handle_nvr_keypress('0'), TOP_MENU);
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\n" + top);
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
