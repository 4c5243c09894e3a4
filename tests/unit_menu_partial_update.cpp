// Partial calibration update: the item cut out of the two upload payloads,
// the refused entries, and the tables themselves.
#include <string>

#include "fixture.h"
#include "parse.h"
#include "partial_update.h"

namespace {

// Upload payloads whose bytes tell their position: the first holds p at
// position p, the second 0xFF - p, after their item numbers 15 and 16.
class PartialUpdate : public FtTest {
 protected:
  void SetUp() override {
    FtTest::SetUp();
    fill_payloads();
  }

  void fill_payloads() {
    // Values wrap after position 255, so 256 to 259 repeat those of 0 to 3. The cuts expected in
    // this file end at position 245, before the wrap.
    for (int p = 0; p < 260; ++p) {
      first[p] = static_cast<UINT8>(p);
      second[p] = static_cast<UINT8>(0xFF - p);
    }
    // Set after the loop, which has just written 0, 1, 0xFF and 0xFE to these four places. The
    // item numbers are stored low byte first.
    first[0] = 0x0F;
    first[1] = 0x00;
    second[0] = 0x10;
    second[1] = 0x00;
  }

  UINT8 first[260];
  UINT8 second[260];
};

// The list stops at item 20 although 21 to 23 are accepted. It ends in the prompt without a
// newline, so a test appends the typed line straight after it.
const char kItemList[] =
    "1.  Radio Name String\n"
    "2.  VCXO Polynomial\n"
    "3.  AGC DataR\n"
    "4.  TxIQ Data\n"
    "5.  GSM900 Power Control Parameters\n"
    "6.  DCS1800 Power Control Parameters\n"
    "7.  PCS1900 Power Control Parameters\n"
    "8.  GSM900 IP2 Parameters\n"
    "9.  DCS1800 IP2 Parameters\n"
    "10. PCS1900 IP2 Parameters\n"
    "11. GSM900 Power Backoff\n"
    "12. DCS1800 Power Backoff\n"
    "13. PCS1900 Power Backoff\n"
    "14. Voltage and Temperature Limits\n"
    "15. Korvalin 1st Half Update\n"
    "16. Korvalin 2nd Half Update\n"
    "17. Host AutoCal Version Info\n"
    "18. GSM900 TxPwr Ripple Compensation Parameters\n"
    "19. DCS1800 TxPwr Ripple Compensation Parameters\n"
    "20. PCS1900 TxPwr Ripple Compensation Parameters\n"
    "Enter update: ";

TEST_F(PartialUpdate, ItemsAreCutFromTheirHalf) {
  struct Case {
    const char* name;
    const char* typed;
    int item;
    bool second_half;
    // Counted without the two item bytes: the field itself begins at array position start + 2.
    int start;  // position in the upload payload
    int size;   // bytes of the field
  };
  // Apart from items 15 and 16, which send 244 bytes of a half, the fields fill each half from 0
  // to 244 without gap or overlap, though not in item order: item 3 ends at 156, where item 8
  // begins, and item 4 begins at 168, after item 10. An entry is cut to one byte, so 257 selects
  // item 1.
  const Case kCases[] = {
      {"item 1", "1", 1, false, 0, 8},
      {"item 2", "2", 2, false, 8, 12},
      {"item 3", "3", 3, false, 20, 136},
      {"item 4", "4", 4, false, 168, 4},
      {"item 5", "5", 5, false, 172, 36},
      {"item 6", "6", 6, false, 208, 36},
      {"item 7", "7", 7, true, 0, 36},
      {"item 8", "8", 8, false, 156, 4},
      {"item 9", "9", 9, false, 160, 4},
      {"item 10", "10", 10, false, 164, 4},
      {"item 11", "11", 11, true, 36, 12},
      {"item 12", "12", 12, true, 48, 12},
      {"item 13", "13", 13, true, 60, 12},
      {"item 14", "14", 14, true, 72, 8},
      {"item 15", "15", 15, false, 0, 244},
      {"item 16", "16", 16, true, 0, 244},
      {"item 17", "17", 17, true, 80, 8},
      {"item 18", "18", 18, true, 88, 26},
      {"item 19", "19", 19, true, 114, 26},
      {"item 20", "20", 20, true, 140, 26},
      {"item 21, not listed", "21", 21, true, 166, 26},
      {"item 22", "22", 22, true, 192, 26},
      {"item 23", "23", 23, true, 218, 26},
      {"257 selects item 1", "257", 1, false, 0, 8},
      {"blanks and a sign", "  +5 ", 5, false, 172, 36},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fill_payloads();
    port.frames.clear();
    console.take_screen();
    console.feed_line(c.typed);
    send_calibration_item(first, second);
    const UINT8* half = c.second_half ? second : first;
    std::vector<UINT8> expected = {static_cast<UINT8>(c.item)};
    // The item number is followed by size + 1 bytes, the first being the one before the field. For
    // item 1 that is the 0x00 at position 1; for item 6 it is 0xD1 at position 209, the last byte
    // of item 5's field.
    expected.insert(expected.end(), half + c.start + 1, half + c.start + c.size + 2);
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], uplink_frame(0x1D, expected));
    std::string echo = std::to_string(c.item) + " " + std::to_string(c.start);
    std::string screen = console.take_screen();
    EXPECT_EQ(screen.substr(screen.size() - echo.size()), echo);
  }
}

TEST_F(PartialUpdate, NamedItemsAreExact) {
  struct Case {
    const char* name;
    const char* typed;
    const char* payload_head;  // the first bytes of the payload
    // Item number, the byte before the field, and the field: 1 + 1 + 36 = 38 for item 5.
    std::size_t length;
  };
  const Case kCases[] = {
      {"radio name: item, 0x00, 8 bytes", "1", "01 00 02 03 04 05 06 07 08 09", 10},
      {"GSM900 power control: item, high byte of the last TxIQ word", "5", "05 AD AE AF", 38},
      {"PCS1900 power control: item, 0x00, the field", "7", "07 00 FD FC", 38},
      {"GSM900 backoff: item, high byte of the last PCS1900 word", "11", "0B DA D9 D8", 14},
      {"first half whole", "15", "0F 00 02 03", 246},
      {"second half without the bandgap word", "16", "10 00 FD FC", 246},
      {"PCS1900 Rx ripple", "23", "17 24 23 22", 28},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fill_payloads();
    port.frames.clear();
    console.feed_line(c.typed);
    send_calibration_item(first, second);
    ASSERT_EQ(port.frames.size(), 1u);
    const std::vector<UINT8>& f = port.frames[0];
    // Four bytes stand before the payload and one after it. The length field counts the payload
    // and that last byte, so a payload of 10 bytes gives a frame of 15 with 11 in f[3]. The
    // largest here, 246, gives 247 and still fits one byte.
    ASSERT_EQ(f.size(), c.length + 5);
    EXPECT_EQ(f[3], c.length + 1) << "length field";
    std::vector<UINT8> head = hex_bytes(c.payload_head);
    EXPECT_EQ(std::vector<UINT8>(f.begin() + 4, f.begin() + 4 + static_cast<long>(head.size())), head);
  }
}

TEST_F(PartialUpdate, ScreenShowsListThenItemAndOffset) {
  console.feed_line("5");
  send_calibration_item(first, second);
  EXPECT_EQ(console.take_screen(), std::string(kItemList) + "5\n5 172");
}

TEST_F(PartialUpdate, EntriesWithoutAnItemAreRefused) {
  struct Case {
    const char* name;
    const char* typed;
    const char* message;
  };
  // The entry is reduced to one byte before it is judged, so 256 is refused as item 0 and -1 as
  // item 255, and the message shows the reduced number. Item 23 is the last one taken and 24 the
  // first refused.
  const Case kCases[] = {
      {"item 0", "0", "-- ERROR : No update item 0 --\n"},
      {"item 24", "24", "-- ERROR : No update item 24 --\n"},
      {"item 255", "255", "-- ERROR : No update item 255 --\n"},
      {"256 is item 0", "256", "-- ERROR : No update item 0 --\n"},
      {"-1 is item 255", "-1", "-- ERROR : No update item 255 --\n"},
      {"letters", "abc", "-- ERROR : Update item is not a number --\n"},
      {"empty line", "", "-- ERROR : Update item is not a number --\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fill_payloads();
    console.feed_line(c.typed);
    send_calibration_item(first, second);
    EXPECT_EQ(console.take_screen(), std::string(kItemList) + c.typed + "\n" + c.message);
    // Frames are not cleared between the cases, so one sent by an earlier case would still be seen
    // here.
    EXPECT_TRUE(port.frames.empty());
    EXPECT_EQ(first[0], 0x0F);
    EXPECT_EQ(second[0], 0x10);
  }
}

TEST_F(PartialUpdate, FailedReaderShowsNoList) {
  // A relative name, so the test needs a working directory without a file called that. The whole
  // screen is compared, so an item list or a second prompt after the failure would fail the test.
  console.feed_line("nofile");
  send_partial_calibration_update();
  EXPECT_EQ(console.take_screen(),
            "Sending partial NVR calibration data update to handset\nEnter calibration data filename: nofile\n"
            "-- ERROR : Could not open nofile --\n   (No such file or directory)\n\n");
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
