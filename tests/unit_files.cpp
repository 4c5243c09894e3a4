// The calibration data file: exact bytes, round trip, the readers' failure
// messages, the line reader, and the upload from the main menu.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "downlink.h"
#include "files_fixture.h"
#include "menus.h"

namespace {

// The halves of the golden file (see tests/data/README.md).
std::vector<UINT8> first_half() {
  std::vector<UINT8> half(244);
  // Bytes follow i * 37 + 11 modulo 256, and the file shows words stored low byte first: bytes 8
  // and 9 are 0x33 (307 - 256) and 0x58 (344 - 256), which appear as 0x5833, the first VCXO value.
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<UINT8>(i * 37 + 11);
  const UINT8 name[8] = {'Q', 'X', '-', '7', 0, 0, 0, 0};
  std::copy(name, name + 8, half.begin());
  return half;
}

std::vector<UINT8> second_half() {
  std::vector<UINT8> half(246);
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<UINT8>(i * 53 + 5);
  const UINT8 version[8] = {'A', 'C', '2', '.', '4', 0, 0, 0};
  std::copy(version, version + 8, half.begin() + 80);
  // Low byte first, these two give 0xFFFD, the bandgap value. Several reader rows search for that
  // text, so the two must change together.
  half[244] = 0xFD;
  half[245] = 0xFF;
  return half;
}

// Builds the payload the reader should return for a half: the item byte, one zero byte, then the
// half unchanged from offset 2. The 244 and 246 bytes therefore come back as 246 and 248.
std::vector<UINT8> with_item(UINT8 item, const std::vector<UINT8>& half) {
  std::vector<UINT8> payload(half.size() + 2, 0x00);
  payload[0] = item;
  std::copy(half.begin(), half.end(), payload.begin() + 2);
  return payload;
}

// What one read returned. The lengths start at 0xEEEE, far above a real payload length here, so a
// test can tell that a failed read left them alone.
struct CalRead {
  BOOL ok = 0;
  UINT16 length = 0xEEEE;
  UINT16 length1 = 0xEEEE;
  std::vector<UINT8> payload;
  std::vector<UINT8> payload1;
};

class CalibrationFile : public FilesTest {
 protected:
  // One file name is fed for two saves, because only the first half prompts; the second goes on in
  // the file the first one chose. The order of the calls therefore matters: a second half without
  // its first is refused.
  void save_both(const std::string& name, const std::vector<UINT8>& first = first_half(),
                 const std::vector<UINT8>& second = second_half()) {
    console.feed_line(name);
    save_calibration_data_file(first.data(), static_cast<UINT16>(first.size()));
    save_partial_cal_data_file(second.data(), static_cast<UINT16>(second.size()));
  }

  CalRead read_back(const std::string& name) {
    console.feed_line(name);
    // The buffers are not cleared, so they are copied only after success, and only up to the
    // lengths the reader set. The larger payload, 248 bytes, fits the 260.
    UINT8 buffer[260];
    UINT8 buffer1[260];
    CalRead r;
    r.ok = parse_calibration_data_file(buffer, buffer1, &r.length, &r.length1);
    if (r.ok) {
      r.payload.assign(buffer, buffer + r.length);
      r.payload1.assign(buffer1, buffer1 + r.length1);
    }
    return r;
  }

  std::string complete() const { return golden_file("cal_complete.txt", path("cal.txt")); }
};

TEST_F(CalibrationFile, BothHalvesGiveTheGoldenFile) {
  save_both(path("cal.txt"));
  EXPECT_EQ(read_text(path("cal.txt")), complete());
  EXPECT_EQ(console.screen(), "Enter filename for calibration data: " + path("cal.txt") + "\n");
  EXPECT_STREQ(filename, path("cal.txt").c_str());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cal.txt"});
}

// The same file through the receiving path, one handle_downlink_io call per frame: 0x03 with the
// first half, 0x47 with the second. The name in <QX-7> is the first eight bytes of the first half.
TEST_F(CalibrationFile, DownloadResponsesWriteTheFile) {
  port.feed(downlink_frame(0x03, first_half()));
  port.feed(downlink_frame(0x47, second_half()));
  console.feed_line(path("cal.txt"));
  handle_downlink_io();
  handle_downlink_io();
  EXPECT_EQ(console.screen(),
            "\n-- Downlink --       \nCOMMAND: Download calibration data\n"
            "Data ready from radio <QX-7>\nEnter filename for calibration data: " +
                path("cal.txt") +
                "\nCommand OK\n\n"
                "\n-- Downlink --       \nCOMMAND: Download Partial Cal Data\nCommand OK\n\n");
  EXPECT_EQ(read_text(path("cal.txt")), complete());
}

TEST_F(CalibrationFile, ReadingBackGivesTheHalves) {
  save_both(path("cal.txt"));
  console.take_screen();
  CalRead r = read_back(path("cal.txt"));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.length, 246);
  EXPECT_EQ(r.length1, 248);
  EXPECT_EQ(r.payload, with_item(0x0F, first_half()));
  EXPECT_EQ(r.payload1, with_item(0x10, second_half()));
  EXPECT_EQ(console.take_screen(), "Enter calibration data filename: " + path("cal.txt") + "\n");
}

// The first half starts the file afresh and the second is appended to it. If the first half
// appended as well, the older text and the first copy would still be there.
TEST_F(CalibrationFile, WriterReplacesAndRepeatsLeaveOneCopy) {
  write_text(path("cal.txt"), "an older file, longer than nothing\n");
  save_both(path("cal.txt"));
  save_both(path("cal.txt"));
  EXPECT_EQ(read_text(path("cal.txt")), complete());
}

// Both lengths are one below the smallest accepted, 198 and 71. No file name is fed and none is
// asked for, so the check comes before the prompt.
TEST_F(CalibrationFile, ShortHalvesAreRefusedBeforeAnyPrompt) {
  std::vector<UINT8> first = first_half();
  std::vector<UINT8> second = second_half();
  save_calibration_data_file(first.data(), 197);
  // With a name set but no first half saved, the message is still the one about length: that check
  // comes first.
  std::strcpy(filename, path("cal.txt").c_str());
  save_partial_cal_data_file(second.data(), 70);
  EXPECT_EQ(console.screen(),
            "-- ERROR : Invalid downlink data length --\n\n-- length 197 --\n\n"
            "-- ERROR : Invalid downlink data length --\n\n-- length 70 --\n\n");
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(CalibrationFile, FieldsBeyondAShortHalfAreWrittenAsZeros) {
  std::vector<UINT8> first = first_half();
  std::vector<UINT8> second = second_half();
  console.feed_line(path("short.txt"));
  // The arrays still hold pattern bytes past the lengths passed here, so a writer that ignored the
  // length would put nonzero values in the file.
  save_calibration_data_file(first.data(), 198);
  save_partial_cal_data_file(second.data(), 71);
  // The comparison file gets the same bytes at full length with the tail cleared. The version text
  // at byte 80 lies behind the 71 bytes and is cleared too.
  std::fill(first.begin() + 198, first.end(), 0);
  std::fill(second.begin() + 71, second.end(), 0);
  save_both(path("zeros.txt"), first, second);
  EXPECT_EQ(read_text(path("short.txt")),
            replaced(read_text(path("zeros.txt")), "(" + path("zeros.txt") + ")", "(" + path("short.txt") + ")"));
}

// The battery save in between makes batt.txt the latest data file. Appending the second half there
// would mix it into battery data, so it is refused, and both files must stay as they were.
TEST_F(CalibrationFile, SecondHalfAfterAnotherSaveIsRefusedAndSavesNothing) {
  std::vector<UINT8> first = first_half();
  console.feed_line(path("cal.txt"));
  save_calibration_data_file(first.data(), static_cast<UINT16>(first.size()));
  std::vector<UINT8> battery = {0x5A, 0x01, 0x9C, 0xFF, 0x00, 0x10, 0x7F, 0x80};
  console.feed_line(path("batt.txt"));
  save_batt_calibration_data_file(battery.data(), 8);
  const std::string cal_first = read_text(path("cal.txt"));
  console.take_screen();
  std::vector<UINT8> second = second_half();
  save_partial_cal_data_file(second.data(), 246);
  EXPECT_EQ(console.take_screen(),
            "-- ERROR : Another data file was saved after the first half: second half not saved --\n\n");
  EXPECT_EQ(read_text(path("batt.txt")), golden_file("batt_cal.txt", path("batt.txt")));
  EXPECT_EQ(read_text(path("cal.txt")), cal_first);
  EXPECT_EQ(cal_first, complete().substr(0, complete().find("Tx Power Control Parameters PCS1900")));
}

// A name in filename does not count as a saved first half, and neither does a first half refused
// for its length of 197 bytes. Each is followed by the same refusal, and no file is created.
TEST_F(CalibrationFile, SecondHalfWithoutItsFirstHalfIsRefused) {
  std::vector<UINT8> first = first_half();
  std::vector<UINT8> second = second_half();
  std::strcpy(filename, path("cal.txt").c_str());
  save_partial_cal_data_file(second.data(), 246);
  save_calibration_data_file(first.data(), 197);
  save_partial_cal_data_file(second.data(), 246);
  const std::string refusal =
      "-- ERROR : No calibration file from the first half of this download: second half not saved --\n\n";
  EXPECT_EQ(console.screen(), refusal + "-- ERROR : Invalid downlink data length --\n\n-- length 197 --\n\n" + refusal);
  EXPECT_TRUE(dir.entries().empty());
}

// Writing and reading are not symmetric. The writer puts out up to eight characters; the reader
// stops at white space and keeps at most seven, leaving the eighth byte zero. ABCDEFGH comes back
// as ABCDEFG, and AB CD as AB.
TEST_F(CalibrationFile, TextFieldsKeepSevenCharactersUpToWhiteSpace) {
  struct Row {
    const char* name;
    const char* field;  // 8 bytes
    const char* line;   // as written
    const char* read;   // 8 bytes as read back
  };
  const Row kRows[] = {
      {"eight characters", "ABCDEFGH", "ABCDEFGH\n", "ABCDEFG\0"},
      {"a space inside", "AB CD\0\0\0", "AB CD\n", "AB\0\0\0\0\0\0"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<UINT8> first = first_half();
    // With ABCDEFGH the field has no terminating zero, so the writer must stop at its eighth byte
    // instead of running into the VCXO data.
    std::copy(row.field, row.field + 8, first.begin());
    save_both(path("text.txt"), first);
    EXPECT_NE(read_text(path("text.txt")).find("\nRadio Name\n" + std::string(row.line)), std::string::npos);
    CalRead r = read_back(path("text.txt"));
    ASSERT_EQ(r.ok, 1);
    // Offset 2 skips the item byte and the zero after it. Vectors compare all eight bytes, where a
    // string comparison would stop at the first zero.
    EXPECT_EQ(std::vector<UINT8>(r.payload.begin() + 2, r.payload.begin() + 10),
              std::vector<UINT8>(row.read, row.read + 8));
  }
}

// A broken or unusual file, made from the golden one.
struct ReaderRow {
  const char* name;
  std::string (*edit)(std::string text);
  const char* message;  // "" when the file reads back whole
};

// Lines go in after every line end, so also between a title and its values and between the rows of
// a table, but not before the first line.
std::string insert_everywhere(std::string text, const std::string& lines) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += lines;
  }
  return out;
}

std::string crlf(std::string text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// When the marker is not found, find gives npos and the whole text is returned. A row whose marker
// no longer matches the golden file then reads back whole and fails its check.
std::string cut_from(std::string text, const std::string& from) { return text.substr(0, text.find(from)); }

const char* const kVcxoLine = "0x5833 0xA27D 0xECC7 0x3611 0x805B 0xCAA5";

const ReaderRow kReaderRows[] = {
    {"first half only", [](std::string t) { return cut_from(t, "Tx Power Control Parameters PCS1900"); },
     "--ERROR : Could not read data line from calibration file --\n"},
    {"title word RadioName", [](std::string t) { return replaced(t, "Radio Name\n", "RadioName\n"); },
     "ERROR : Expecting 'Radio' found 'RadioName'\n"},
    {"wrong keyword", [](std::string t) { return replaced(t, "VCXO Polynomial", "VCX0 Polynomial"); },
     "ERROR : Expecting 'VCXO' found 'VCX0 Polynomial'\n"},
    {"TxIQ is not Tx",
     [](std::string t) { return replaced(t, "Tx Power Control Parameters GSM900", "TxIQ Power GSM900"); },
     "ERROR : Expecting 'Tx' found 'TxIQ Power GSM900'\n"},
    {"short value line", [](std::string t) { return replaced(t, kVcxoLine, "0x5833 0xA27D 0xECC7 0x3611 0x805B"); },
     "-- ERROR : Could not parse VCXO polynomial data --\n"},
    {"17th AGC row missing", [](std::string t) { return replaced(t, "0x946F 0xDEB9 0x2803 0x724D\n", ""); },
     "-- ERROR : Could not parse AGC gain table data line 16 --\n"},
    {"AGC row 3 not a number", [](std::string t) { return replaced(t, "0x8C67 0xD6B1 0x20FB", "0x8C67 0xD6B1 zz"); },
     "-- ERROR : Could not parse AGC gain table data line 3 --\n"},
    {"empty radio name", [](std::string t) { return replaced(t, "QX-7\n", "\n"); },
     "ERROR : Expecting 'VCXO' found '0x5833 0xA27D 0xECC7 0x3611 0x805B 0xCAA5'\n"},
    {"radio name begins with !", [](std::string t) { return replaced(t, "QX-7\n", "!QX-7\n"); },
     "ERROR : Expecting 'VCXO' found '0x5833 0xA27D 0xECC7 0x3611 0x805B 0xCAA5'\n"},
    {"indented ! is no comment",
     [](std::string t) { return replaced(t, "VCXO Polynomial", "  ! note\nVCXO Polynomial"); },
     "ERROR : Expecting 'VCXO' found '  ! note'\n"},
    {"value line longer than the buffer",
     [](std::string t) { return replaced(t, kVcxoLine, kVcxoLine + std::string(600, ' ') + "x"); },
     "-- ERROR : Data line longer than 600 characters --\n"},
    {"bandgap value missing", [](std::string t) { return cut_from(t, "0xFFFD"); },
     "--ERROR : Could not read data line from calibration file --\n"},
    {"bandgap not a number", [](std::string t) { return replaced(t, "0xFFFD", "zz"); },
     "-- ERROR : Could not parse bandgap tuning data --\n"},
    // Files that read back whole.
    {"comment and blank lines everywhere",
     [](std::string t) { return insert_everywhere(t, "! remark\n\n# remark\n \t \n"); }, ""},
    {"CR LF line ends, CR-only blank lines", [](std::string t) { return crlf(insert_everywhere(t, "\n# remark\n")); },
     ""},
    {"titles in other letter case",
     [](std::string t) {
       return replaced(replaced(t, "Radio Name", "radio name"), "AGC Gain Table", "AGC GAIN TABLE");
     },
     ""},
    {"values without prefix or in lower case",
     [](std::string t) { return replaced(t, kVcxoLine, "5833 0XA27D 0xecc7 3611 0x805b CAA5"); }, ""},
    {"white space around values",
     [](std::string t) { return replaced(t, kVcxoLine, "\t0x5833\t0xA27D  0xECC7 0x3611 0x805B 0xCAA5 "); }, ""},
    {"a 19th value is ignored", [](std::string t) { return replaced(t, "0xAC87 0xF6D1\n", "0xAC87 0xF6D1 0x1234\n"); },
     ""},
    {"second half appended twice",
     [](std::string t) { return t + t.substr(t.find("Tx Power Control Parameters PCS1900")); }, ""},
    {"long comment and long blank line",
     [](std::string t) {
       // The comment of 5001 characters and the blank line of 3000 are both far over the 600
       // allowed for a data line. That limit does not apply to lines that are skipped.
       return replaced(t, "VCXO Polynomial",
                       "!" + std::string(5000, 'c') + "\n" + std::string(3000, ' ') + "\nVCXO Polynomial");
     },
     ""},
    {"no line end after the last value", [](std::string t) { return t.substr(0, t.size() - 2); }, ""},
    {"bits above 16 are dropped", [](std::string t) { return replaced(t, "0xFFFD", "0x1FFFD"); }, ""},
};

TEST_F(CalibrationFile, ReaderRefusesBrokenFilesWithOneMessage) {
  for (const ReaderRow& row : kReaderRows) {
    SCOPED_TRACE(row.name);
    write_text(path("edited.txt"), row.edit(golden_file("cal_complete.txt", "x")));
    console.take_screen();
    CalRead r = read_back(path("edited.txt"));
    // The whole screen is compared, so a reader that went on after the first problem and printed a
    // second message would fail.
    EXPECT_EQ(console.take_screen(), "Enter calibration data filename: " + path("edited.txt") + "\n" + row.message);
    if (row.message[0] != '\0') {
      EXPECT_EQ(r.ok, 0);
      EXPECT_EQ(r.length, 0xEEEE);
      EXPECT_EQ(r.length1, 0xEEEE);
    } else {
      ASSERT_EQ(r.ok, 1);
      EXPECT_EQ(r.payload, with_item(0x0F, first_half()));
      EXPECT_EQ(r.payload1, with_item(0x10, second_half()));
    }
  }
}

TEST_F(CalibrationFile, EveryNumericSectionHasItsMessage) {
  // Each numeric section's first value line replaced by a word.
  const char* const kMessages[] = {
      "-- ERROR : Could not parse VCXO polynomial data --\n",
      "-- ERROR : Could not parse AGC gain table data line 0 --\n",
      "-- ERROR : Could not parse GSM IP2 parameters --\n",
      "-- ERROR : Could not parse DCS IP2 parameters --\n",
      "-- ERROR : Could not parse PCS IP2 parameters --\n",
      "-- ERROR : Could not parse TxIQ offset and gain data --\n",
      "-- ERROR : Could not parse GSM900 TxPower parameter data --\n",
      "-- ERROR : Could not parse DCS1800 TxPower parameter data --\n",
      "-- ERROR : Could not parse PCS1900 TxPower parameter data --\n",
      "-- ERROR : Could not parse GSM900 TxPower Backoff parameters --\n",
      "-- ERROR : Could not parse DCS1800 TxPower Backoff parameters --\n",
      "-- ERROR : Could not parse PCS1800 TxPower Backoff parameters --\n",
      "-- ERROR : Could not parse Battery Voltage & Temp caps --\n",
      "-- ERROR : Could not parse GSM900 TxPower Ripple Compensation data --\n",
      "-- ERROR : Could not parse DCS1800 TxPower Ripple Compensation data --\n",
      "-- ERROR : Could not parse PCS1900 TxPower Ripple Compensation data --\n",
      "-- ERROR : Could not parse GSM900 Rx Ripple Compensation data --\n",
      "-- ERROR : Could not parse DCS1800 Rx Ripple Compensation data --\n",
      "-- ERROR : Could not parse PCS1900 Rx Ripple Compensation data --\n",
      "-- ERROR : Could not parse bandgap tuning data --\n",
  };
  const std::string text = golden_file("cal_complete.txt", "x");
  std::size_t message = 0;
  // The value lines that follow a title line (a line after a blank one),
  // except those of the two text sections.
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1)) {
    std::size_t title = at + 2;
    std::size_t value = text.find('\n', title) + 1;
    // A line must start with 0x to count, which passes over the text sections. If no line end
    // follows the title, find gives npos and adding 1 wraps to 0, so the size test does not catch
    // it and the comparison looks at the start of the text instead.
    if (value >= text.size() || text.compare(value, 2, "0x") != 0) continue;
    ASSERT_LT(message, std::size(kMessages));
    SCOPED_TRACE(text.substr(title, value - title - 1));
    std::string edited = text;
    // Two characters replace two: 0x5833 becomes zz5833, which spoils just the first number of the
    // line. The copy is made anew each time, so each file has one fault.
    edited.replace(value, 2, "zz");
    write_text(path("edited.txt"), edited);
    console.take_screen();
    EXPECT_EQ(read_back(path("edited.txt")).ok, 0);
    EXPECT_EQ(console.take_screen(),
              "Enter calibration data filename: " + path("edited.txt") + "\n" + kMessages[message]);
    ++message;
  }
  // Without this the test would pass when sections were missed, since the loop checks only those
  // it finds.
  EXPECT_EQ(message, std::size(kMessages));
}

TEST_F(CalibrationFile, UnopenableFileIsReported) {
  CalRead r = read_back(path("missing/cal.txt"));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(console.screen(), "Enter calibration data filename: " + path("missing/cal.txt") + "\n" +
                                  "-- ERROR : Could not open " + path("missing/cal.txt") + " --\n   (No such file or directory)\n\n");
}

struct LineRow {
  const char* name;
  std::string text;
  // Counts the terminating zero: 7 leaves room for 6 characters.
  std::size_t capacity;
  // Null when any data line will do; otherwise the first word of the line must equal it, in any
  // letter case.
  const char* match;
  BOOL ok;
  std::string line;    // the buffer on success
  const char* screen;  // what was printed
};

const char* const kReadFailure = "--ERROR : Could not read data line from calibration file --\n";

TEST(GetNextLine, ReadsWithinTheCallersBuffer) {
  ScriptedConsole console;
  console_use(&console);
  // With room for 6 characters, abcde keeps its line end; abcdef fills the buffer, and its line
  // end is read but dropped; abcdefg is refused. A CR belongs to the line end before LF or at the
  // end of the file, so in abcdef, CR, space the CR is a 7th character and the line is too long.
  // Even with a capacity of 5000 a line may hold at most 4091 characters.
  const LineRow kRows[] = {
      {"line end kept", "abcde\n", 7, nullptr, 1, "abcde\n", ""},
      {"last line without line end", "abcdef", 7, nullptr, 1, "abcdef", ""},
      {"line filling the buffer, its end read", "abcdef\nxy\n", 7, nullptr, 1, "abcdef", ""},
      {"line longer than the buffer", "abcdefg\nxy\n", 7, nullptr, 0, "",
       "-- ERROR : Data line longer than 6 characters --\n"},
      {"long comment skipped whole", "!abcdefghijkl\nxy\n", 7, nullptr, 1, "xy\n", ""},
      {"long blank line skipped", "          \t   \nxy\n", 7, nullptr, 1, "xy\n", ""},
      {"long line of blanks then text", "        z\nxy\n", 7, nullptr, 0, "",
       "-- ERROR : Data line longer than 6 characters --\n"},
      {"CR LF read as LF", "ab\r\n", 7, nullptr, 1, "ab\n", ""},
      {"CR-only line is blank", "\r\n \r\nab\r\n", 7, nullptr, 1, "ab\n", ""},
      {"CR LF right after a full buffer", "abcdef\r\nxy\n", 7, nullptr, 1, "abcdef", ""},
      {"CR ending the file ends the line", "ab\r", 7, nullptr, 1, "ab", ""},
      {"CR alone at the end of the file is blank", "\n\r", 7, nullptr, 0, "", kReadFailure},
      {"lone CR is an ordinary character", "a\rb\n", 7, nullptr, 1, "a\rb\n", ""},
      {"lone CR after a full buffer", "abcdef\r \nxy\n", 7, nullptr, 0, "",
       "-- ERROR : Data line longer than 6 characters --\n"},
      {"keyword in any case", "  txiq offset\n", 100, "TxIQ", 1, "  txiq offset\n", ""},
      {"whole word compared", "TxIQ Offset\n", 100, "Tx", 0, "", "ERROR : Expecting 'Tx' found 'TxIQ Offset'\n"},
      {"keyword line found after comments", "# c\n! c\n\nAGC\n", 100, "AGC", 1, "AGC\n", ""},
      {"empty file", "", 100, nullptr, 0, "", kReadFailure},
      {"only comments and blanks", "! a\n# b\n\n \t\n", 100, nullptr, 0, "", kReadFailure},
      {"no room for any character", "ab\n", 1, nullptr, 0, "", kReadFailure},
      {"4091 characters fit the read limit", std::string(4091, 'v') + "\n", 5000, nullptr, 1, std::string(4091, 'v'),
       ""},
      {"read limit of 4092 bytes", std::string(4092, 'v') + "\n", 5000, nullptr, 0, "",
       "-- ERROR : Data line longer than 4091 characters --\n"},
  };
  for (const LineRow& row : kRows) {
    SCOPED_TRACE(row.name);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(row.text.data(), 1, row.text.size(), file);
    // Needed between writing and reading the same stream, and it brings reading back to the start.
    std::rewind(file);
    // Eight guard characters lie behind the capacity given to the function; the first must still
    // be # afterwards.
    std::vector<char> buffer(row.capacity + 8, '#');
    console.take_screen();
    EXPECT_EQ(get_next_line(file, buffer.data(), row.capacity, row.match), row.ok);
    if (row.ok) {
      EXPECT_EQ(std::string(buffer.data()), row.line);
    }
    EXPECT_EQ(buffer[row.capacity], '#') << "written past the buffer";
    EXPECT_EQ(console.take_screen(), row.screen);
    std::fclose(file);
  }
  // The console is a local object, so it is taken out of use before it goes out of scope.
  console_use(nullptr);
}

TEST_F(CalibrationFile, MainMenuUploadSendsBothPayloads) {
  save_both(path("cal.txt"));
  console.take_screen();
  console.feed_line(path("cal.txt"));
  EXPECT_EQ(handle_top_keypress('3'), TOP_MENU);
  EXPECT_EQ(console.take_screen(),
            "\n-- Uplink --\nSending NVR calibration data to handset\n"
            "Enter calibration data filename: " +
                path("cal.txt") + "\nlength 246\nlength1 248\n");
  ASSERT_EQ(port.frames.size(), 2u);
  const std::vector<UINT8> payloads[2] = {with_item(0x0F, first_half()), with_item(0x10, second_half())};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::vector<UINT8>& frame = port.frames[k];
    // Five bytes surround each payload: four in front and one behind.
    ASSERT_EQ(frame.size(), payloads[k].size() + 5);
    EXPECT_EQ(std::vector<UINT8>(frame.begin(), frame.begin() + 4),
              (std::vector<UINT8>{0x02, 0x0F, 0x1D, static_cast<UINT8>(payloads[k].size() + 1)}));
    EXPECT_EQ(std::vector<UINT8>(frame.begin() + 4, frame.end() - 1), payloads[k]);
    UINT8 sum = 0;
    for (UINT8 b : frame) sum = static_cast<UINT8>(sum + b);
    // The last byte makes all bytes of the frame, the four in front included, add up to 0xFF
    // modulo 256.
    EXPECT_EQ(sum, 0xFF);
  }
}

TEST_F(CalibrationFile, MainMenuUploadOfAnIncompleteFileSendsNothing) {
  console.feed_line(path("half.txt"));
  save_calibration_data_file(first_half().data(), 244);
  console.take_screen();
  console.feed_line(path("half.txt"));
  EXPECT_EQ(handle_top_keypress('3'), TOP_MENU);
  EXPECT_EQ(console.take_screen(),
            "\n-- Uplink --\nSending NVR calibration data to handset\n"
            "Enter calibration data filename: " +
                path("half.txt") + "\n" + kReadFailure);
  // The first half could be read, yet not even that is sent: the whole file has to parse before
  // the first frame goes out.
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
