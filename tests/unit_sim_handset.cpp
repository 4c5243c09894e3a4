// The simulated handset's state and answers, command by command, with
// explicit times and no noise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frames.h"
#include "sim_handset.h"

namespace {

// Seconds since the start of 1970, UTC: 12109 days of 86400 seconds plus 43200 for noon.
// ClockRunsFromTheTimeSet spells this moment out byte by byte, so a new value here means new
// expected text there.
constexpr long long kStartClock = 1046260800;  // 2003-02-26 12:00:00

// GoogleTest builds a new fixture for each TEST_F, so a test starts with a handset fresh from
// power-on and nothing stored by one test reaches the next. Time passes only through the now_ms
// arguments, which default to 0.
class SimHandsetTest : public ::testing::Test {
 protected:
  static HandsetConfig config() {
    HandsetConfig c;
    // Without this the readings would wander and MeasurementsFollowTheSettings could not compare
    // them with exact bytes.
    c.noise = false;
    c.clock_start = kStartClock;
    return c;
  }

  // Every answer to one frame.
  std::vector<SimAnswer> answers(COMMAND_T command, const Bytes& payload = {}, long now_ms = 0) {
    UplinkEvent e;
    e.kind = UplinkEvent::FRAME;
    e.command = command;
    e.payload = payload;
    // receive() appends to the vector it is given, so a new one per call keeps earlier answers out
    // of the result.
    std::vector<SimAnswer> out;
    handset.receive(e, now_ms, &out);
    return out;
  }
  // The one answer to one frame.
  SimAnswer ask(COMMAND_T command, const Bytes& payload = {}, long now_ms = 0) {
    std::vector<SimAnswer> out = answers(command, payload, now_ms);
    EXPECT_EQ(out.size(), 1u) << "command " << int(command);
    // EXPECT_EQ lets the test go on after a failure, so a missing answer must not reach out[0]; a
    // default SimAnswer takes its place.
    return out.empty() ? SimAnswer{} : out[0];
  }
  // Asks and expects success under the command's own code; returns the data.
  Bytes ok(COMMAND_T command, const Bytes& payload = {}, long now_ms = 0) {
    SimAnswer a = ask(command, payload, now_ms);
    // A packet fault is answered under command 0x00, not under the code that was asked, so the
    // command is checked as well as the error.
    EXPECT_EQ(a.command, command);
    EXPECT_EQ(a.error, 0) << "command " << int(command);
    return a.data;
  }

  Handset handset{config(), 0};
};

// Bytes climb by 7 and wrap at 256: pattern(3, 9) is 09 10 17. As 7 is odd, no value comes back
// within 256 bytes, so a field stored a few bytes off its place fails the comparison.
Bytes pattern(std::size_t n, UINT8 seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(seed + 7 * i);
  return b;
}

Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// There is no bounds check: at + n must not pass b.size(), or the iterators run off the end. That
// is why the tests that slice an answer by its layout first assert its size.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(SimHandsetTest, FactoryCalibrationLooksReal) {
  Bytes first = ok(0x03);
  // This has to be an ASSERT, since the raw pointer reads below rely on the answer having its full
  // length.
  ASSERT_EQ(first.size(), 244u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data())), "KRV3-TB");  // 7 characters, a zero
  Bytes second = ok(0x47);
  ASSERT_EQ(second.size(), 246u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data() + 80)), "AC2.17");
  EXPECT_EQ(hex_text(slice(second, 244, 2)), "05 00");                   // bandgap word
  // The words are signed 16-bit with the low byte first: 68 10 is 0x1068 = 4200, and F6 FF is
  // 0xFFF6 = -10.
  EXPECT_EQ(hex_text(slice(second, 72, 8)), "68 10 E4 0C 3C 00 F6 FF");  // 4200 mV, 3300 mV, 60, -10
}

TEST_F(SimHandsetTest, UploadReplacesBothHalves) {
  Bytes first = pattern(244, 1);
  Bytes second = pattern(246, 2);
  // An update payload is the item number, one filler byte, then the field. Item 0x0F replaces the
  // whole first half and 0x10 the whole second half.
  EXPECT_EQ(ok(0x1D, cat({0x0F, 0x00}, first)), Bytes{});
  EXPECT_EQ(ok(0x1D, cat({0x10, 0x00}, second)), Bytes{});  // 248 bytes: with the bandgap word
  EXPECT_EQ(ok(0x03), first);
  EXPECT_EQ(ok(0x47), second);

  // The partial update of item 16 carries 244 bytes: the bandgap word stays.
  Bytes other = pattern(244, 3);
  ok(0x1D, cat({0x10, 0x00}, other));
  // Seeds 2 and 3 give different tails, so the last two bytes show whether they come from the
  // earlier upload or from this one.
  EXPECT_EQ(ok(0x47), cat(other, slice(second, 244, 2)));
}

TEST_F(SimHandsetTest, EachUpdateItemPatchesItsFieldOnly) {
  // Sorted by offset, the fields join without gaps: they cover all 244 bytes of the first half,
  // and bytes 0 to 243 of the second. Only the two bytes of the bandgap word have no item of their
  // own. Items 15 and 16 are absent because they replace whole halves.
  struct Item {
    UINT8 item;
    bool second_half;
    std::size_t offset, size;
  } items[] = {
      {1, false, 0, 8},    {2, false, 8, 12},   {3, false, 20, 136}, {4, false, 168, 4},  {5, false, 172, 36},
      {6, false, 208, 36}, {7, true, 0, 36},    {8, false, 156, 4},  {9, false, 160, 4},  {10, false, 164, 4},
      {11, true, 36, 12},  {12, true, 48, 12},  {13, true, 60, 12},  {14, true, 72, 8},   {17, true, 80, 8},
      {18, true, 88, 26},  {19, true, 114, 26}, {20, true, 140, 26}, {21, true, 166, 26}, {22, true, 192, 26},
      {23, true, 218, 26},
  };
  for (const Item& it : items) {
    // The cast makes the trace show a number; a UINT8 would be printed as a character.
    SCOPED_TRACE(int(it.item));
    // Both halves are read again on each pass, because the patches of earlier items stay in the
    // store.
    Bytes first = ok(0x03);
    Bytes second = ok(0x47);
    Bytes field = pattern(it.size, it.item);
    // The byte after the item number is whatever the payload held there: not read.
    ok(0x1D, cat({it.item, 0xA5}, field));
    // Only the half that holds the field is patched in the expected copy. Comparing both halves in
    // full afterwards also catches a write that spills over or lands in the wrong half.
    Bytes& half = it.second_half ? second : first;
    std::copy(field.begin(), field.end(), half.begin() + static_cast<long>(it.offset));
    EXPECT_EQ(ok(0x03), first);
    EXPECT_EQ(ok(0x47), second);
  }
}

TEST_F(SimHandsetTest, UpdateRefusals) {
  Bytes before = ok(0x03);
  // Items run from 1 to 23, so 0 and 24 are the nearest numbers outside. Both are refused under
  // 0x1D itself, because the frame is sound and only its value is wrong.
  SimAnswer zero = ask(0x1D, cat({0x00, 0x00}, pattern(8, 1)));
  EXPECT_EQ(zero.command, 0x1D);
  EXPECT_EQ(zero.error, 0x20);
  EXPECT_EQ(ask(0x1D, cat({24, 0x00}, pattern(26, 1))).error, 0x20);
  // Item 5 with 10 field bytes of its 36: too short, a packet fault naming 0x1D.
  SimAnswer short_field = ask(0x1D, cat({5, 0x00}, pattern(10, 1)));
  EXPECT_EQ(short_field.command, 0x00);
  EXPECT_EQ(short_field.data, Bytes{0x1D});
  EXPECT_EQ(short_field.error, 0x07);
  // None of the three refusals may leave a partial write behind, not even the ten bytes that did
  // arrive for item 5.
  EXPECT_EQ(ok(0x03), before);
}

TEST_F(SimHandsetTest, RfStatusShowsSettingsAndCalibration) {
  ok(0x06, {0x7C, 0x00});  // channel 124
  ok(0x07, {0x0F});        // power 15
  ok(0x05, {0x02});        // burst transmit
  ok(0x39, {0x34, 0x12});  // CCXO input DAC
  ok(0x0C, {0x2A, 0x00});  // Rx gain
  // The byte goes in encoded as 0xCA but comes back in the status as the plain signed value 05.
  ok(0x09, {0xCA});        // gain imbalance 5
  ok(0x3F, {0xFD});        // quadrature -3
  ok(0x12, {0x07});        // I offset
  ok(0x13, {0xF9});        // Q offset -7
  // Five words, each with a different low byte, so that a swap in the status would show.
  ok(0x08, {0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0, 0x50, 0});
  Bytes status = ok(0x11);
  // The parts checked below add up to the whole answer: 2 + 1 + 36 + 4 + 2 + 12 + 4 + 36 = 97
  // bytes.
  ASSERT_EQ(status.size(), 97u);
  EXPECT_EQ(hex_text(slice(status, 0, 3)), "7C 00 0F");
  EXPECT_EQ(hex_text(slice(status, 3, 10)), "10 00 20 00 30 00 40 00 50 00");
  // Item 5 keeps its 36 bytes at offset 172 of the first half. Command 0x08 overrode the first ten
  // in the status, so the comparison starts at 172 + 10 and covers the remaining 26.
  EXPECT_EQ(slice(status, 13, 26), slice(ok(0x03), 172 + 10, 26));  // the other 13 words: calibration
  EXPECT_EQ(hex_text(slice(status, 39, 4)), "05 FD 07 F9");
  EXPECT_EQ(hex_text(slice(status, 43, 2)), "34 12");
  EXPECT_EQ(hex_text(slice(status, 45, 12)), "3C 0F 27 1A E3 FF 04 00 01 00 00 00");  // polynomial
  EXPECT_EQ(hex_text(slice(status, 57, 4)), "2A 00 01 02");                           // gain, store OK, mode
  EXPECT_EQ(slice(status, 61, 36), slice(ok(0x03), 208, 36));                         // DCS1800 = calibration

  // Patched calibration fields show at once.
  Bytes gsm = pattern(36, 0x40);
  Bytes poly = pattern(12, 0x50);
  // The patch also replaces the five words set by command 0x08, and item 4 below replaces the four
  // values set one by one: 05 FD 07 F9 becomes 01 02 03 04. Whichever came last is what the status
  // shows.
  ok(0x1D, cat({5, 0}, gsm));
  ok(0x1D, cat({2, 0}, poly));
  ok(0x1D, {4, 0, 0x01, 0x02, 0x03, 0x04});
  status = ok(0x11);
  EXPECT_EQ(slice(status, 3, 36), gsm);
  EXPECT_EQ(slice(status, 45, 12), poly);
  EXPECT_EQ(hex_text(slice(status, 39, 4)), "01 02 03 04");
}

TEST_F(SimHandsetTest, ImeiIsBlankUntilStoredThenCannotBeOverwritten) {
  SimAnswer blank = ask(0x1B);
  EXPECT_EQ(blank.error, 0x1D);
  EXPECT_EQ(blank.data, Bytes{});

  // The last byte holds the check digit in its high nibble and must have 0 in the low one. Here
  // the digit is 5, although SimHandsetIdentity gets 4 for the same first fourteen digits, so the
  // store command does not insist on a matching one.
  const Bytes imei = hex_bytes("35 12 34 56 78 90 12 34 50");
  // The malformed numbers are tried while the store is still blank, so their 0x1B cannot be
  // confused with the 0x1E of a store already filled.
  EXPECT_EQ(ask(0x1A, hex_bytes("35 12 3A 56 78 90 12 34 50")).error, 0x1B);  // a nibble A: not BCD
  EXPECT_EQ(ask(0x1A, hex_bytes("35 12 34 56 78 90 12 34 51")).error, 0x1B);  // check digit byte's low nibble
  EXPECT_EQ(ok(0x1A, imei), Bytes{});
  EXPECT_EQ(ok(0x1B), imei);
  // This number is well formed, which leaves the filled store as the only ground for refusing it.
  EXPECT_EQ(ask(0x1A, hex_bytes("49 01 23 45 67 89 01 23 40")).error, 0x1E);
  EXPECT_EQ(ok(0x1B), imei);
}

TEST(SimHandsetIdentity, ImeiAndSerialGivenAtStartAreInStore) {
  HandsetConfig c;
  // Only the first fourteen digits feed the check digit. Doubling every second one and adding up
  // the digits gives 29 + 27 = 56, and 4 more make 60, hence the 40 at the end of the stored
  // bytes. The digits 34 stay in front of it.
  c.imei = "3512345678901234";
  c.serial = "SIM-000007";
  Handset h(c, 0);
  std::vector<SimAnswer> out;
  UplinkEvent read_imei;
  read_imei.kind = UplinkEvent::FRAME;
  read_imei.command = 0x1B;
  h.receive(read_imei, 0, &out);
  // The copy keeps the kind FRAME; only the command differs.
  UplinkEvent read_serial = read_imei;
  read_serial.command = 0x24;
  h.receive(read_serial, 0, &out);
  // Both answers are in one vector, in the order of the requests; the indexing below needs the two
  // to be there.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].error, SIM_OK);
  // Two digits a byte, then the check digit (4, over the first fourteen) in the high nibble.
  EXPECT_EQ(hex_text(out[0].data), "35 12 34 56 78 90 12 34 40");
  EXPECT_EQ(out[1].error, SIM_OK);
  EXPECT_EQ(hex_text(out[1].data), "53 49 4D 2D 30 30 30 30 30 37 00 00 00 00 00");
  // Already stored: a second IMEI is refused, as after a Store IMEI.
  UplinkEvent store = read_imei;
  store.command = 0x1A;
  store.payload = hex_bytes("49 01 23 45 67 89 01 23 40");
  h.receive(store, 0, &out);
  EXPECT_EQ(out.back().error, 0x1E);
}

TEST_F(SimHandsetTest, ClockRunsFromTheTimeSet) {
  EXPECT_EQ(hex_text(ok(0x29, {0}, 500)), "D3 07 02 1A 0C 00 00");  // power-on: 2003-02-26 12:00:00
  // The first byte picks the target, 0 for the clock and 1 for the alarm. The year follows as a
  // 16-bit word with the low byte first: CF 07 is 1999.
  ok(0x28, hex_bytes("00 CF 07 02 19 11 01 00"), 1000);             // 1999-02-25 17:01:00
  // 999 ms after the setting no full second has passed. At 62000 it is 61 seconds, which carries
  // into the minutes: 17:02:01.
  EXPECT_EQ(hex_text(ok(0x29, {0}, 1999)), "CF 07 02 19 11 01 00");
  EXPECT_EQ(hex_text(ok(0x29, {0}, 62000)), "CF 07 02 19 11 02 01");
  ok(0x28, hex_bytes("00 D4 07 0C 1F 17 3B 3B"), 100000);              // 2004-12-31 23:59:59
  EXPECT_EQ(hex_text(ok(0x29, {0}, 101000)), "D5 07 01 01 00 00 00");  // a new year
}

TEST_F(SimHandsetTest, AlarmIsReadBackAndBecomesActiveWhenReached) {
  ok(0x28, hex_bytes("00 D4 07 0C 1F 17 3A 1E"), 0);  // clock 2004-12-31 23:58:30
  // The alarm has no seconds, so it falls due at 23:59:00. The clock starts at 23:58:30, which
  // puts that 30000 ms away; the reads at 29999 and 30000 stand on either side.
  ok(0x28, hex_bytes("01 D4 07 0C 1F 17 3B"), 0);     // alarm 23:59
  EXPECT_EQ(hex_text(ok(0x29, {1}, 0)), "D4 07 0C 1F 17 3B");
  EXPECT_EQ(ok(0x2A, {}, 29999), Bytes{0});
  EXPECT_EQ(ok(0x34, {}, 29999), Bytes{0x03});  // power key and alarm inactive, DTR active
  EXPECT_EQ(ok(0x2A, {}, 30000), Bytes{1});
  // Bit 1 falls when the alarm becomes active, the opposite sense to command 0x2A, which goes from
  // 0 to 1.
  EXPECT_EQ(ok(0x34, {}, 30000), Bytes{0x01});
}

TEST_F(SimHandsetTest, ClockSettingsOutOfRangeAreRefused) {
  // Each refused row spoils a single field and keeps the others valid, so the error names that
  // field. The codes rise in payload order, from 0x26 for the scope to 0x2C for the seconds.
  struct Row {
    const char* name;
    const char* payload;
    ERROR_T error;
  } rows[] = {
      {"scope 2", "02 CF 07 02 19 11 01 00", 0x26},
      {"year 1995", "00 CB 07 02 19 11 01 00", 0x27},
      {"month 0", "00 CF 07 00 19 11 01 00", 0x28},
      {"month 13", "00 CF 07 0D 19 11 01 00", 0x28},
      {"day 0", "00 CF 07 02 00 11 01 00", 0x29},
      {"day 32", "00 CF 07 02 20 11 01 00", 0x29},
      {"hours 24", "00 CF 07 02 19 18 01 00", 0x2A},
      {"minutes 60", "00 CF 07 02 19 11 3C 00", 0x2B},
      {"seconds 60", "00 CF 07 02 19 11 01 3C", 0x2C},
      {"alarm minutes 60", "01 CF 07 02 19 11 3C", 0x2B},
      {"year 1996 accepted", "00 CC 07 01 01 00 00 00", 0x00},
      {"last second of a day accepted", "00 CF 07 0C 1F 17 3B 3B", 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimAnswer a = ask(0x28, hex_bytes(row.payload), 5000);
    EXPECT_EQ(a.command, 0x28);
    EXPECT_EQ(a.error, row.error);
  }
  // Seven bytes are enough for an alarm, as the rows above show, but a clock setting needs eight.
  // The missing byte makes this a packet fault, not a value error.
  SimAnswer short_clock = ask(0x28, hex_bytes("00 CF 07 02 19 11 01"));  // the clock needs seconds
  EXPECT_EQ(short_clock.command, 0x00);
  EXPECT_EQ(short_clock.error, 0x07);
  EXPECT_EQ(ask(0x29, {2}).error, 0x26);
}

TEST_F(SimHandsetTest, ValuesOutOfRangeGetTheirErrorAndTheLimitsAreAccepted) {
  // Where a limit is tested, the rows pair the last accepted value with the first refused one.
  // Some partners sit in other tests: a large record of 4092 bytes is stored in
  // LargeRecordsKeepTheirLength, and one byte at offset 0x000FFFFF is read in
  // DownloadablesAtThirtyTwoBitOffsets, where a length of 2 would run past the end. Words go low
  // byte first: 0x76, 0x03 is channel 886.
  struct Row {
    const char* name;
    COMMAND_T command;
    Bytes payload;
    ERROR_T error;
  } rows[] = {
      {"mode 4", 0x05, {4}, 0x00},
      {"mode 5", 0x05, {5}, 0x0C},
      {"channel 124", 0x06, {124, 0}, 0x00},
      {"channel 125", 0x06, {125, 0}, 0x0D},
      {"channel 512", 0x06, {0x00, 0x02}, 0x00},
      {"channel 886", 0x06, {0x76, 0x03}, 0x0D},
      {"channel 1023", 0x06, {0xFF, 0x03}, 0x00},
      {"channel 1024", 0x06, {0x00, 0x04}, 0x0D},
      {"power 31", 0x07, {31}, 0x00},
      {"power 32", 0x07, {32}, 0x0E},
      {"power 32 by 0x36", 0x36, {32}, 0x0E},
      {"gain 0xFF", 0x0C, {0xFF, 0x00}, 0x00},
      {"gain 0x100", 0x0C, {0x00, 0x01}, 0x0F},
      {"imbalance byte 0xFE", 0x09, {0xFE}, 0x00},
      {"imbalance byte with bit 0", 0x09, {0xCB}, 0x17},
      {"imbalance byte without bit 7", 0x09, {0x4A}, 0x17},
      {"quadrature 31", 0x3F, {31}, 0x00},
      {"quadrature -33", 0x3F, {0xDF}, 0x32},
      {"rate index 3", 0x1C, {3}, 0x00},
      {"rate index 4", 0x1C, {4}, 0x1F},
      {"tone 2", 0x1E, {2}, 0x00},
      {"tone 3", 0x1E, {3}, 0x21},
      {"loopback 4", 0x1F, {4}, 0x00},
      {"loopback 5", 0x1F, {5}, 0x22},
      {"alerter 1", 0x20, {1}, 0x00},
      {"alerter 2", 0x20, {2}, 0x23},
      {"FLASH size 1", 0x23, {1}, 0x00},
      {"FLASH size 2", 0x23, {2}, 0x25},
      {"regulators 0x0F", 0x31, {0x0F}, 0x00},
      {"regulators 0x10", 0x31, {0x10}, 0x2D},
      {"GPIO port D pin 7 high", 0x3A, {'3', '7', '1'}, 0x00},
      {"GPIO port 4", 0x3A, {'4', '5', '1'}, 0x33},
      {"GPIO pin 8", 0x3A, {'2', '8', '1'}, 0x33},
      {"GPIO level 2", 0x3A, {'2', '5', '2'}, 0x33},
      {"PMIC register 0x3F", 0x4C, {0x3F}, 0x00},
      {"PMIC register 0x40", 0x4B, {0x40, 0x01}, 0x35},
      {"DSP read of 126 words", 0x3B, {0, 0, 126}, 0x00},
      {"DSP read of 127 words", 0x3B, {0, 0, 127}, 0x36},
      {"small record 256", 0x53, {0x00, 0x01}, 0x36},
      {"large record length 0", 0x55, {1, 0, 0, 0}, 0x36},
      {"large record length 4093", 0x55, {1, 0, 0xFD, 0x0F}, 0x36},
      {"downloadables length 1001", 0x57, {0, 0, 0, 0, 0xE9, 0x03}, 0x36},
      {"downloadables past the area", 0x57, {0xFF, 0xFF, 0x0F, 0x00, 0x02, 0x00}, 0x36},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimAnswer a = ask(row.command, row.payload);
    // The value is wrong but the frame is not, so a refusal carries the command's own code here,
    // unlike a payload that is too short.
    EXPECT_EQ(a.command, row.command);
    EXPECT_EQ(a.error, row.error);
    // An accepted read may return data, so emptiness is demanded of refusals only.
    if (row.error != 0) {
      EXPECT_EQ(a.data, Bytes{});
    }
  }
}

TEST_F(SimHandsetTest, SmallRecordsAreStoredByNumber) {
  Bytes record = pattern(28, 9);
  ok(0x54, cat({3, 0}, record));
  // The answer repeats the record number ahead of the 28 stored bytes.
  EXPECT_EQ(ok(0x53, {3, 0}), cat({3, 0}, record));
  EXPECT_EQ(ok(0x53, {4, 0}), cat({4, 0}, Bytes(28, 0xFF)));  // never written: erased
  SimAnswer short_store = ask(0x54, cat({3, 0}, pattern(27, 1)));
  EXPECT_EQ(short_store.command, 0x00);
  EXPECT_EQ(short_store.error, 0x07);
}

TEST_F(SimHandsetTest, LargeRecordsKeepTheirLength) {
  Bytes record = pattern(4092, 5);
  // Record number and length are 16-bit words with the low byte first: FC 0F is 0x0FFC = 4092, the
  // longest length accepted.
  ok(0x56, cat({2, 0, 0xFC, 0x0F}, record));
  EXPECT_EQ(ok(0x55, {2, 0, 0xFC, 0x0F}), cat({2, 0, 0xFC, 0x0F}, record));
  // A shorter read returns the front of the record and echoes the length asked for, not the length
  // stored.
  EXPECT_EQ(ok(0x55, {2, 0, 10, 0}), cat({2, 0, 10, 0}, slice(record, 0, 10)));
  ok(0x56, cat({7, 0, 3, 0}, {0xA1, 0xA2, 0xA3}));
  // Reading past the stored length is no error: the three bytes come back, and the other two are
  // filled with FF.
  EXPECT_EQ(hex_text(ok(0x55, {7, 0, 5, 0})), "07 00 05 00 A1 A2 A3 FF FF");
  // Announcing 10 bytes and sending 9 is refused; the record stays.
  EXPECT_EQ(ask(0x56, cat({7, 0, 10, 0}, pattern(9, 1))).error, 0x07);
  EXPECT_EQ(hex_text(ok(0x55, {7, 0, 3, 0})), "07 00 03 00 A1 A2 A3");
}

TEST_F(SimHandsetTest, DownloadablesAtThirtyTwoBitOffsets) {
  const Bytes where = {0xFE, 0x00, 0x01, 0x00, 4, 0};  // 0x000100FE, across a 256-byte page
  ok(0x58, cat(where, {1, 2, 3, 4}));
  EXPECT_EQ(ok(0x57, where), cat(where, {1, 2, 3, 4}));
  // The read starts two bytes before the write and ends two bytes after it. The FF pairs on both
  // sides show that crossing the page touched no neighbour.
  EXPECT_EQ(hex_text(ok(0x57, {0xFC, 0x00, 0x01, 0x00, 8, 0})), "FC 00 01 00 08 00 FF FF 01 02 03 04 FF FF");
  EXPECT_EQ(hex_text(ok(0x57, {0xFF, 0xFF, 0x0F, 0x00, 1, 0})), "FF FF 0F 00 01 00 FF");  // the last byte
}

TEST_F(SimHandsetTest, SerialNumberAndTestMessage) {
  // The explicit length of 15 is needed, as the literal contains zeros that would otherwise end
  // the string. The number has 13 characters and is padded with two zeros.
  EXPECT_EQ(text_of(ok(0x24)), std::string("QT0311-004817\0\0", 15));
  ok(0x26, Bytes{'A', 'B', 'C', 0});
  EXPECT_EQ(text_of(ok(0x24)), std::string("ABC\0\0\0\0\0\0\0\0\0\0\0\0", 15));
  // Twenty characters are cut to the 15 of the field without an error.
  ok(0x26, Bytes(20, 'X'));
  EXPECT_EQ(text_of(ok(0x24)), std::string(15, 'X'));
  ok(0x27, Bytes(30, 'M'));
  EXPECT_EQ(text_of(ok(0x25)), std::string(30, 'M'));
  EXPECT_EQ(ask(0x26).error, 0x07);  // empty
}

TEST_F(SimHandsetTest, BatteryCalibrationStoreAndRead) {
  EXPECT_EQ(hex_text(ok(0x2D)), "5A 3C B4 1E 02 7F 10 C8");
  ok(0x2E, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(hex_text(ok(0x2D)), "01 02 03 04 05 06 07 08");
  // The eight bytes are stored together or not at all; three are a packet fault.
  EXPECT_EQ(ask(0x2E, {1, 2, 3}).error, 0x07);
}

TEST_F(SimHandsetTest, FlashInitQueriesReportDoneAfterTheInit) {
  EXPECT_EQ(ask(0x5A).error, 0x38);
  EXPECT_EQ(ask(0x4E).error, 0x38);
  // The inits are tracked apart: 0x49 satisfies the query 0x5A and 0x41 satisfies 0x4E. The query
  // in between shows that the first init does not count for the second.
  ok(0x49);
  EXPECT_EQ(ask(0x5A).error, 0x00);
  EXPECT_EQ(ask(0x4E).error, 0x38);
  ok(0x41);
  EXPECT_EQ(ask(0x4E).error, 0x00);
}

TEST_F(SimHandsetTest, HardwareResetKeepsTheStoreAndClearsTheWorkingState) {
  ok(0x1A, hex_bytes("35 12 34 56 78 90 12 34 50"));
  ok(0x06, {100, 0});
  // Writes the word 0xBEEF to DSP address 0x0010, both sent low byte first.
  ok(0x3C, {0x10, 0x00, 0xEF, 0xBE});
  ok(0x1E, {1});
  ok(0x14);
  Bytes dsp_before = ok(0x3B, {0x10, 0x00, 1});
  EXPECT_EQ(hex_text(dsp_before), "EF BE");
  ok(0x35);
  EXPECT_EQ(hex_text(slice(ok(0x11), 0, 2)), "3E 00");  // channel 62 again
  // What the memory holds after a reset is left open; the test only demands that the written word
  // is gone.
  EXPECT_NE(ok(0x3B, {0x10, 0x00, 1}), dsp_before);
  EXPECT_EQ(hex_text(ok(0x21)), "00 00 00");
  EXPECT_EQ(handset.deadline(), -1);  // keypad test stopped
  EXPECT_EQ(hex_text(ok(0x1B)), "35 12 34 56 78 90 12 34 50");
}

// Power off is never answered, and the handset says nothing after it: no
// answer to a command, no key of a keypad test that was running.
TEST_F(SimHandsetTest, PowerOffIsNotAnsweredAndNothingComesAfterIt) {
  ok(0x14);  // the keypad test: a key report every second from now on
  std::vector<SimAnswer> keys;
  // Without this proof that keys are being reported, the silence checked at the end would mean
  // nothing.
  handset.tick(1000, &keys);
  EXPECT_FALSE(keys.empty());
  // answers() is used here because ask() would count the missing answer as a failure.
  EXPECT_TRUE(answers(POWER_OFF_COMMAND, {}, 1010).empty());
  EXPECT_TRUE(answers(0x01, {}, 1020).empty());
  keys.clear();
  // By 3000 more key reports would have been due, had the test still been running.
  handset.tick(3000, &keys);
  EXPECT_TRUE(keys.empty());
}

TEST_F(SimHandsetTest, MemoriesAudioPmicAndGpioKeepWhatIsWritten) {
  ok(0x3E, {0x00, 0x80, 0x34, 0x12});
  ok(0x3E, {0x01, 0x80, 0x78, 0x56});
  // The count is in words, and the second word was written to the next address, 0x8001.
  EXPECT_EQ(hex_text(ok(0x3D, {0x00, 0x80, 2})), "34 12 78 56");
  EXPECT_EQ(ok(0x3B, {0x00, 0x80, 0}), Bytes{});
  ok(0x1E, {2});
  ok(0x1F, {3});
  ok(0x20, {1});
  // The answer lists alerter, tone and loopback, which is not the order of the commands. Three
  // different values make the order visible.
  EXPECT_EQ(hex_text(ok(0x21)), "01 02 03");
  ok(0x4B, {0x12, 0x9C});
  EXPECT_EQ(hex_text(ok(0x4C, {0x12})), "12 9C");
  ok(0x3A, {'2', '5', '1'});
  // Port and pin are sent as ASCII digits and echoed that way, but the level comes back as a
  // binary 01.
  EXPECT_EQ(hex_text(ok(0x52, {'2', '5'})), "32 35 01");
  ok(0x3A, {'2', '5', '0'});
  EXPECT_EQ(hex_text(ok(0x52, {'2', '5'})), "32 35 00");
}

TEST_F(SimHandsetTest, MeasurementsFollowTheSettings) {
  EXPECT_EQ(hex_text(ok(0x0E)), "0C 00");  // +12 ppb at the power-on DAC
  ok(0x39, {0x18, 0x10});
  EXPECT_EQ(hex_text(ok(0x0E)), "00 00");
  // The word is in 1/256 dB, signed, low byte first: 0xC200 is -15872, and -15872 / 256 = -62.
  EXPECT_EQ(hex_text(ok(0x0D)), "00 C2");  // -62.00 dB
  ok(0x0C, {0x30, 0x00});
  EXPECT_EQ(hex_text(ok(0x0D)), "00 C3");  // -61.00 dB
  // For the next three only the size of the answer is fixed, not the readings.
  EXPECT_EQ(ok(0x10).size(), 36u);
  EXPECT_EQ(ok(0x38, {1}).size(), 32u);
  EXPECT_EQ(ok(0x43, {0x00, 0x01, 0x00, 0x01, 0x10, 0x00}).size(), 4u);
  EXPECT_EQ(hex_text(ok(0x59)), "05");  // from the calibration's bandgap word
}

TEST_F(SimHandsetTest, VersionTextsAndChecksum) {
  EXPECT_EQ(text_of(ok(0x2F)), "DSP 2.05.11 ROM-B patch 3");
  EXPECT_EQ(text_of(ok(0x30)), "MCU 3.12 build 0217 (Feb 21 2003 14:02:11)");
  Bytes one_mb = ok(0x23, {0});
  EXPECT_EQ(one_mb.size(), 4u);
  EXPECT_NE(ok(0x23, {1}), one_mb);
  // Changes the calibration with an eight-byte item 1, so that the checksum below has something to
  // react to.
  ok(0x1D, {1, 0, 'X', 0, 0, 0, 0, 0, 0, 0});
  EXPECT_NE(ok(0x23, {0}), one_mb);  // it covers the calibration
}

TEST(SimHandsetConfig, ForcedErrorAnswersAndDoesNotCarryOut) {
  HandsetConfig c;
  c.noise = false;
  c.forced_errors[0x1A] = 0x08;
  c.forced_errors[0x5B] = 0x09;
  Handset h(c, 0);
  auto ask = [&](COMMAND_T command, const Bytes& payload) {
    // The kind is left at its default, so this helper relies on a new UplinkEvent being a FRAME.
    UplinkEvent e;
    e.command = command;
    e.payload = payload;
    std::vector<SimAnswer> out;
    h.receive(e, 0, &out);
    // at() throws when there is no answer, which fails the test instead of reading past the
    // vector.
    return out.at(0);
  };
  SimAnswer a = ask(0x1A, hex_bytes("35 12 34 56 78 90 12 34 50"));
  EXPECT_EQ(a.command, 0x1A);
  EXPECT_EQ(a.error, 0x08);
  // Error 0x1D is the answer of a blank store, which proves that the IMEI was refused before
  // anything was kept.
  EXPECT_EQ(ask(0x1B, {}).error, 0x1D);  // still blank
  // Without the option, 0x5B is an unknown command, answered under 0x00 with error 0x06. A forced
  // error takes precedence and answers under the command's own code.
  SimAnswer unknown = ask(0x5B, {});
  EXPECT_EQ(unknown.command, 0x5B);
  EXPECT_EQ(unknown.error, 0x09);
}

TEST(SimHandsetConfig, AFirstErrorAnswersTheFirstRequestOnly) {
  HandsetConfig c;
  c.noise = false;
  c.first_errors[0x01] = 0x0D;
  Handset h(c, 0);
  auto ask = [&](COMMAND_T command) {
    UplinkEvent e;
    e.command = command;
    std::vector<SimAnswer> out;
    h.receive(e, 0, &out);
    return out.at(0).error;
  };
  EXPECT_EQ(ask(0x01), 0x0D);
  // Asked twice more, to show that the error is used up and does not return on a later request.
  EXPECT_EQ(ask(0x01), 0x00);
  EXPECT_EQ(ask(0x01), 0x00);
}

TEST(SimNoise, ReadingsVaryWithinTheirAmplitude) {
  HandsetConfig c;
  c.noise = true;
  Handset h(c, 0);
  bool varied = false;
  int first = 0;
  for (int i = 0; i < 50; ++i) {
    UplinkEvent e;
    e.command = 0x0E;
    std::vector<SimAnswer> out;
    // The time stays at 0, so a change between readings can only come from the noise.
    h.receive(e, 0, &out);
    ASSERT_GE(out.at(0).data.size(), 2u);
    int word = get_le16(out.at(0).data.data());
    int ppb = word >= 0x8000 ? word - 0x10000 : word;  // the signed reading, two's complement
    // The quiet reading is +12 ppb, and the noise may move it by 3 either way.
    EXPECT_GE(ppb, 9);
    EXPECT_LE(ppb, 15);
    if (i == 0) first = ppb;
    varied = varied || ppb != first;
  }
  EXPECT_TRUE(varied);
}

}  // namespace
