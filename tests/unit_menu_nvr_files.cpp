// NVR storage keys that send what a data file holds: the calibration upload,
// the partial update items, battery calibration and the MMI records. The
// files read are golden files of tests/data (see its README.md).
#include <string>
#include <vector>

#include "bytes.h"
#include "menu_cases.h"
#include "menus.h"
#include "test_files.h"

namespace {

// The halves of nvr_cal_offsets.txt, whose words tell their offset: 0x1000 +
// offset in the first half, 0x2000 + offset in the second; radio name KORV,
// AutoCal version AC224, bandgap word 0x2ABC.
std::vector<UINT8> first_half() {
  // Offsets 0 to 7 stay zero for the radio name, so the pattern starts at offset 8. The word there
  // is 0x1008 and goes in as 08 10, low byte first.
  std::vector<UINT8> h(244, 0);
  for (unsigned k = 8; k < 244; k += 2) put_le16(&h[k], 0x1000 + k);
  std::string name = "KORV";
  // The name has 4 characters, so bytes 4 to 7 stay zero and the eight byte field reads 4B 4F 52
  // 56 00 00 00 00, as the item 1 case expects.
  std::copy(name.begin(), name.end(), h.begin());
  return h;
}

std::vector<UINT8> second_half() {
  // Two bytes longer than the first half: the pattern covers offsets 0 to 243, and the last word,
  // at 244, is set on its own below.
  std::vector<UINT8> h(246, 0);
  for (unsigned k = 0; k < 244; k += 2) put_le16(&h[k], 0x2000 + k);
  // The version has 5 characters, so without this clearing bytes 85 to 87 of its field would keep
  // pattern data.
  std::fill(h.begin() + 80, h.begin() + 88, 0);
  std::string version = "AC224";
  std::copy(version.begin(), version.end(), h.begin() + 80);
  put_le16(&h[244], 0x2ABC);
  return h;
}

// A golden file copied into `dir` as ft would have written it there.
std::string golden_copy(const TempDir& dir, const std::string& golden, const std::string& name) {
  const std::string path = dir.file(name);
  write_text(path, golden_file(golden, path));
  return path;
}

// SetUp builds the two payloads in code, apart from the golden file, so the tests compare what the
// menu read from disk with bytes that did not come from there. The file and the two half functions
// must change together.
class NvrFiles : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // The item number 15 goes in front as a low and a high byte, so offset k of the half sits at
    // index k + 2 of the payload.
    first = {0x0F, 0x00};
    std::vector<UINT8> a = first_half();
    first.insert(first.end(), a.begin(), a.end());
    second = {0x10, 0x00};
    std::vector<UINT8> b = second_half();
    second.insert(second.end(), b.begin(), b.end());
    cal_path = golden_copy(dir, "nvr_cal_offsets.txt", "menu_cal.txt");
  }

  std::vector<UINT8> first;   // the first upload payload, 246 bytes
  std::vector<UINT8> second;  // the second upload payload, 248 bytes
  TempDir dir;
  std::string cal_path;
};

TEST_F(NvrFiles, CalibrationUploadSendsBothPayloads) {
  console.feed_line(cal_path);
  EXPECT_EQ(handle_nvr_keypress('3'), NVR_MENU);
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\nSending NVR calibration data to handset\n"
                                   "Enter calibration data filename: " +
                                       cal_path + "\nlength 246\nlength1 248\n");
  ASSERT_EQ(port.frames.size(), 2u);
  ASSERT_EQ(first.size(), 246u);
  ASSERT_EQ(second.size(), 248u);
  EXPECT_EQ(port.frames[0], uplink_frame(0x1D, first));
  EXPECT_EQ(port.frames[1], uplink_frame(0x1D, second));
}

// The first length is printed before the write fails, so it shows. The missing length1 line and
// the empty frame list tell that the second payload was not tried after the failure.
TEST_F(NvrFiles, CalibrationUploadStopsWhenTheFirstPayloadDoesNotGoOut) {
  port.refuse_writes("the device took nothing for 10 s");
  console.feed_line(cal_path);
  EXPECT_EQ(handle_nvr_keypress('3'), NVR_MENU);
  EXPECT_EQ(console.take_screen(), "\n-- Uplink --\nSending NVR calibration data to handset\n"
                                   "Enter calibration data filename: " +
                                       cal_path +
                                       "\nlength 246\n"
                                       "\n\nERROR: Command 0x1d not sent whole: the device took nothing for 10 s\n");
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(NvrFiles, PartialUpdateItems) {
  struct Case {
    const char* name;
    const char* typed;
    int item;
    bool second_half;
    int start;
    int size;
    const char* head;  // the first payload bytes, literally
  };
  const Case kCases[] = {
      {"1 radio name", "1", 1, false, 0, 8, "01 00 4B 4F 52 56 00 00 00 00"},
      {"5 GSM900 power control", "5", 5, false, 172, 36, "05 10 AC 10 AE 10"},
      {"7 PCS1900 power control", "7", 7, true, 0, 36, "07 00 00 20 02 20"},
      {"11 GSM900 backoff", "11", 11, true, 36, 12, "0B 20 24 20 26 20"},
      {"15 first half", "15", 15, false, 0, 244, "0F 00 4B 4F 52 56"},
      {"16 second half, no bandgap word", "16", 16, true, 0, 244, "10 00 00 20 02 20"},
      {"23 PCS1900 Rx ripple", "23", 23, true, 218, 26, "17 20 DA 20 DC 20"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    port.frames.clear();
    console.take_screen();
    console.feed_line(cal_path);
    console.feed_line(c.typed);
    EXPECT_EQ(handle_nvr_keypress('4'), NVR_MENU);
    const std::vector<UINT8>& payload = c.second_half ? second : first;
    std::vector<UINT8> expected = {static_cast<UINT8>(c.item)};
    // The cut takes size + 1 bytes, from the one before the field to the field's end. Item 5 has
    // start 172 and size 36, so it takes indexes 173 to 209: the 0x10 at 173 is the high byte of
    // word 0x10AA, and the field starts at 174 with AC 10. Item 16 ends at index 245, which leaves
    // the bandgap word out.
    expected.insert(expected.end(), payload.begin() + c.start + 1, payload.begin() + c.start + c.size + 2);
    std::vector<UINT8> head = hex_bytes(c.head);
    ASSERT_GE(expected.size(), head.size());
    // The computed bytes are held against literal ones before they serve as the expectation, so a
    // wrong start in the table shows up apart from a wrong frame.
    EXPECT_EQ(std::vector<UINT8>(expected.begin(), expected.begin() + static_cast<long>(head.size())), head);
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], uplink_frame(0x1D, expected));
    std::string screen = console.take_screen();
    std::string echo = std::string("Enter update: ") + c.typed + "\n" + std::to_string(c.item) + " " +
                       std::to_string(c.start);
    EXPECT_EQ(screen.substr(screen.size() - echo.size()), echo);
  }
}

// The refusal comes after the file name was taken and the list shown, and nothing goes out.
TEST_F(NvrFiles, PartialUpdateRefusesItemZero) {
  console.feed_line(cal_path);
  console.feed_line("0");
  handle_nvr_keypress('4');
  std::string screen = console.take_screen();
  const std::string tail = "20. PCS1900 TxPwr Ripple Compensation Parameters\nEnter update: 0\n-- ERROR : No update item 0 --\n";
  // Without this check a short screen would make the unsigned subtraction wrap and substr throw.
  ASSERT_GE(screen.size(), tail.size());
  EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
  EXPECT_TRUE(port.frames.empty());
}

TEST_F(NvrFiles, BatteryAndMmiStores) {
  // Battery calibration 5A 01 02 03 9C FF 00 7F; a small record of 28 bytes
  // A0..BB; a large record of 11 bytes 01..0B, also read as downloadables.
  const std::string batt_path = golden_copy(dir, "nvr_batt.txt", "menu_batt.txt");
  const std::string small_path = golden_copy(dir, "nvr_mmi_small.txt", "menu_small.txt");
  const std::string large_path = golden_copy(dir, "nvr_mmi_large.txt", "menu_large.txt");

  struct Case {
    const char* name;
    char key;
    std::vector<std::string> typed;
    Packet sent;
    const char* tail;  // the end of the screen
  };
  // Numbers go out low byte first. Key S takes "1 234" as two hex numbers, 1 the high word and
  // 0x234 the low one, so the address leaves as 34 02 01 00; its length 5 sends only the first 5
  // of the 11 bytes in the file. Lengths are decimal: 11 goes out as 0B 00.
  const Case kCases[] = {
      {"B battery calibration", 'B', {batt_path}, {0x2E, "5A 01 02 03 9C FF 00 7F"}, "length 8\n"},
      {"O small record 3", 'O', {small_path, "3"},
       {0x54,
        "03 00 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB"},
       "Enter record number: 3\n"},
      {"Q large record 2 of 11 bytes", 'Q', {large_path, "2", "11"},
       {0x56, "02 00 0B 00 01 02 03 04 05 06 07 08 09 0A 0B"}, "Enter data length (bytes): 11\n"},
      {"S downloadables at 0x10234", 'S', {large_path, "1 234", "5"}, {0x58, "34 02 01 00 05 00 01 02 03 04 05"},
       "Enter data length (bytes): 5\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    port.frames.clear();
    console.take_screen();
    for (const std::string& line : c.typed) console.feed_line(line);
    EXPECT_EQ(handle_nvr_keypress(c.key), NVR_MENU);
    // A line left over would mean that the key asked fewer questions than the case lists.
    EXPECT_FALSE(console.input_left());
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], frame_of(c.sent));
    std::string screen = console.take_screen();
    std::string tail = c.tail;
    ASSERT_GE(screen.size(), tail.size());
    EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
  }
}

}  // namespace
