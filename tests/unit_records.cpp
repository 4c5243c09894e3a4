// Battery calibration and MMI record files: exact bytes, round trips, the
// typed questions and every refusal.
#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

// Battery data has no header: the same eight bytes are what the writer is given and what the
// reader must return. 0x7F, 0x80 and 0xFF sit at the signed boundaries, so a sign-extended value
// would show up in the file text.
const std::vector<UINT8> kBattery = {0x5A, 0x01, 0x9C, 0xFF, 0x00, 0x10, 0x7F, 0x80};

// Makes 28 bytes without the two leading bytes that a response or payload carries; the rows add
// those with joined().
std::vector<UINT8> small_record() {
  std::vector<UINT8> bytes(28);
  // The cast keeps the low eight bits, so the values wrap: i = 4 gives 0xF4 and i = 5 gives 0x111,
  // stored as 0x11. The step 29 is odd, so no value repeats within the 28 and a swapped or dropped
  // byte is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UINT8>(i * 29 + 0x80);
  return bytes;
}

// Eleven bytes are one more than a data line holds, so 0xAB ends up alone on a second line.
const std::vector<UINT8> kLargeRecord = {0x9C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xAB};
const std::vector<UINT8> kDownloadables = {0x10, 0x20, 0x30, 0xFE, 0xEF};

// `lead` bytes, then the bytes of `body`.
std::vector<UINT8> joined(std::vector<UINT8> lead, const std::vector<UINT8>& body) {
  // lead is this function's own copy, so the constants passed in stay as they are.
  lead.insert(lead.end(), body.begin(), body.end());
  return lead;
}

// Byte i is i * 7 + 3 modulo 256. The tables' last lines follow from this: byte 9 is 66, or 0x42,
// and byte 4090 is 28633, which leaves 0xD9.
std::vector<UINT8> sequence(std::size_t count) {
  std::vector<UINT8> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<UINT8>(i * 7 + 3);
  return bytes;
}

using Writer = void (*)(const UINT8*, UINT16);
using Reader = BOOL (*)(UINT8*, UINT16*);

// Writers and readers get the file name from the console, not from an argument, so both helpers
// queue console lines first and then make the call.
class RecordFiles : public FilesTest {
 protected:
  // The name must be queued before the writer runs, because the writer prompts for it. The size
  // has to fit in 16 bits; the largest response here is 4 + 4092 = 4096 bytes.
  void save(Writer writer, const std::string& name, const std::vector<UINT8>& data) {
    console.feed_line(name);
    writer(data.data(), static_cast<UINT16>(data.size()));
  }

  // payload is filled only after a successful load. length starts as 0xEEEE, which lets a test
  // tell whether a refusing reader wrote to it.
  struct Loaded {
    BOOL ok;
    UINT16 length;
    std::vector<UINT8> payload;
  };

  // Answers are queued in the order in which the reader asks for them. The 5028 byte buffer
  // exceeds the largest payload, 4096 bytes, and its 0xEE filling makes a byte the reader skipped
  // differ from the expected data.
  Loaded load(Reader reader, const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) console.feed_line(answer);
    std::vector<UINT8> buffer(5028, 0xEE);
    Loaded r{0, 0xEEEE, {}};
    r.ok = reader(buffer.data(), &r.length);
    // The check on ok is needed: after a refusal length is still 0xEEEE, or 61166, and the copy
    // would run far past the end of the buffer.
    if (r.ok) r.payload.assign(buffer.begin(), buffer.begin() + r.length);
    return r;
  }
};

// golden serves twice, as the name of the file to write and as the name of the stored text to
// compare it with.
struct GoldenRow {
  const char* name;
  Writer writer;
  std::vector<UINT8> response;
  const char* golden;
  const char* prompt;
};

TEST_F(RecordFiles, WritersGiveTheGoldenFiles) {
  const GoldenRow kRows[] = {
      {"battery calibration", save_batt_calibration_data_file, kBattery, "batt_cal.txt",
       "Enter filename for battery calibration data: "},
      {"small record, leading two bytes not written", save_mmi_small_record, joined({0x07, 0x00}, small_record()),
       "mmi_small.txt", "Enter filename for data file: "},
      {"large record of 11 bytes", save_mmi_large_record, joined({0x03, 0x00, 0x0B, 0x00}, kLargeRecord),
       "mmi_large.txt", "Enter filename for data file: "},
      {"downloadables, extra bytes ignored", save_mmi_downloadables,
       joined({0x00, 0x01, 0x02, 0x03, 0x05, 0x00}, joined(kDownloadables, {0x99, 0x98})), "mmi_downloadables.txt",
       "Enter filename for data file: "},
  };
  for (const GoldenRow& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string name = path(row.golden);
    // Discards the output of earlier rows, so that the comparison below covers this writer's whole
    // output: the prompt, the echoed name and nothing more.
    console.take_screen();
    save(row.writer, name, row.response);
    EXPECT_EQ(read_text(name), golden_file(row.golden, name));
    EXPECT_EQ(console.take_screen(), row.prompt + name + "\n");
  }
}

struct LayoutRow {
  const char* name;
  Writer writer;
  std::vector<UINT8> response;
  // The byte count divided by ten, rounded up: 4092 bytes make 409 full lines and one of two
  // values, hence 410.
  std::size_t data_lines;
  const char* last_line;
};

// The length in a response header has its low byte first: 0xFC, 0x0F is 0x0FFC, or 4092, and 0xE8,
// 0x03 is 1000. A large record has it at offset 2, downloadables at offset 4.
TEST_F(RecordFiles, DataLinesHoldTenValues) {
  const LayoutRow kRows[] = {
      {"large record of 10 bytes", save_mmi_large_record, joined({0, 0, 10, 0}, sequence(10)), 1,
       "0x03 0x0A 0x11 0x18 0x1F 0x26 0x2D 0x34 0x3B 0x42 "},
      {"large record of 4092 bytes", save_mmi_large_record, joined({0, 0, 0xFC, 0x0F}, sequence(4092)), 410,
       "0xD9 0xE0 "},
      {"downloadables of 1000 bytes", save_mmi_downloadables, joined({0, 0, 0, 0, 0xE8, 0x03}, sequence(1000)), 100,
       "0x15 0x1C 0x23 0x2A 0x31 0x38 0x3F 0x46 0x4D 0x54 "},
  };
  for (const LayoutRow& row : kRows) {
    SCOPED_TRACE(row.name);
    // Each row writes to the same file, so the counts also depend on the writer replacing the old
    // content instead of appending to it.
    save(row.writer, path("layout.txt"), row.response);
    std::string text = read_text(path("layout.txt"));
    // The 6 is the length of the title with its two line ends, so data starts at the first value.
    std::string data = text.substr(text.find("\nData\n") + 6);
    std::size_t lines = 0;
    for (char c : data) lines += c == '\n';
    EXPECT_EQ(lines, row.data_lines);
    // Searching from size - 2 passes over the final line end and finds the one before the last
    // line. With a single line there is none, and npos + 1 wraps to 0, which selects the whole
    // text. Each value is followed by a blank, the last one too.
    EXPECT_EQ(data.substr(data.rfind('\n', data.size() - 2) + 1), std::string(row.last_line) + "\n");
  }
}

// response and payload differ in their headers: the file keeps only the data, and the reader
// builds a new header from the typed answers.
struct RoundTrip {
  const char* name;
  Writer writer;
  std::vector<UINT8> response;
  Reader reader;
  std::vector<std::string> answers;  // after the file name
  std::vector<UINT8> payload;
  const char* questions;             // screen after the file name line
};

// Header numbers are stored low byte first. Record 300 is 0x012C and gives 0x2C, 0x01; -2 gives
// 0xFE, 0xFF. The offset is typed as two hexadecimal halves, high half first: "12 3456" is
// 0x00123456 and gives 0x56, 0x34, 0x12, 0x00.
TEST_F(RecordFiles, SavedFilesLoadBackAsStorePayloads) {
  const RoundTrip kRows[] = {
      {"battery calibration", save_batt_calibration_data_file, kBattery, parse_batt_calibration_data_file, {},
       kBattery, ""},
      {"small record", save_mmi_small_record, joined({0x07, 0x00}, small_record()), parse_mmi_small_record, {"-2"},
       joined({0xFE, 0xFF}, small_record()), "Enter record number: -2\n"},
      {"large record", save_mmi_large_record, joined({0x03, 0x00, 0x0B, 0x00}, kLargeRecord), parse_mmi_large_record,
       {"300", "11"}, joined({0x2C, 0x01, 0x0B, 0x00}, kLargeRecord),
       "Enter record number: 300\nEnter data length (bytes): 11\n"},
      {"large record of 4092 bytes", save_mmi_large_record, joined({0, 0, 0xFC, 0x0F}, sequence(4092)),
       parse_mmi_large_record, {"1", "4092"}, joined({0x01, 0x00, 0xFC, 0x0F}, sequence(4092)),
       "Enter record number: 1\nEnter data length (bytes): 4092\n"},
      {"downloadables", save_mmi_downloadables, joined({0, 0, 0, 0, 5, 0}, kDownloadables), parse_mmi_downloadables,
       {"12 3456", "5"}, joined({0x56, 0x34, 0x12, 0x00, 0x05, 0x00}, kDownloadables),
       "Enter 32-bit offset (MS LS): 12 3456\nEnter data length (bytes): 5\n"},
      {"downloadables of 1000 bytes", save_mmi_downloadables, joined({0, 0, 0, 0, 0xE8, 0x03}, sequence(1000)),
       parse_mmi_downloadables, {"0xFFFF 0", "1000"}, joined({0x00, 0x00, 0xFF, 0xFF, 0xE8, 0x03}, sequence(1000)),
       "Enter 32-bit offset (MS LS): 0xFFFF 0\nEnter data length (bytes): 1000\n"},
  };
  const char* const kPrompts[] = {"Enter battery calibration data filename: ", "Enter data filename: "};
  for (const RoundTrip& row : kRows) {
    SCOPED_TRACE(row.name);
    save(row.writer, path("record.txt"), row.response);
    std::vector<std::string> answers = {path("record.txt")};
    answers.insert(answers.end(), row.answers.begin(), row.answers.end());
    // Removes the writer's prompt, leaving only the reader's dialogue to compare.
    console.take_screen();
    Loaded r = load(row.reader, answers);
    // A failed load has an empty payload, so the test stops here instead of reporting comparisons
    // that mean nothing.
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.length, row.payload.size());
    EXPECT_EQ(r.payload, row.payload);
    // The battery reader has its own wording; the three MMI readers share the other prompt.
    const char* prompt = row.reader == parse_batt_calibration_data_file ? kPrompts[0] : kPrompts[1];
    EXPECT_EQ(console.take_screen(), prompt + path("record.txt") + "\n" + row.questions);
  }
}

// An empty payload marks a row that must be refused; tail is then the expected error message. Rows
// that load have an empty tail, as a successful reader prints nothing after the last answer.
struct LoadRow {
  const char* name;
  Reader reader;
  std::string file;                  // "" for no file at all
  std::vector<std::string> answers;  // after the file name
  std::vector<UINT8> payload;        // when it loads
  const char* tail;                  // screen after the answers' echo
};

// Lines beginning with ! are skipped, even where a value is due. In the row with "!batt" the title
// is therefore taken as the radio's name, and the reader finds 0x005A where it expects the title.
const char* const kBattHead = "! battery\n\nRadio Name\nradio\n\nBattery calibration data\n";
const char* const kSmallMessage = "-- ERROR : Could not parse MMI small record data --\n";
// Appears when a line was read but holds too few values or a bad one: length 12 with lines of ten
// and one. Downloadables report the same text.
const char* const kLargeMessage = "-- ERROR : Could not parse MMI large record data --\n";
// Appears when no line is left to read: length 11 with a single line of ten values needs a second
// line.
const char* const kReadMessage = "--ERROR : Could not read data line from calibration file --\n";

std::string data_file(const std::string& lines) { return "! data\n\nData\n" + lines; }

// Values are read as hexadecimal even without 0x, so a typed 10 loads as 0x10, and a battery value
// keeps its low byte: 0x134 gives 0x34. Lengths are decimal. At most ten values are taken from a
// line, so an eleventh is ignored and the next value comes from the next line.
TEST_F(RecordFiles, ReadersTakeHandWrittenFilesAndRefuseBrokenOnes) {
  const LoadRow kRows[] = {
      {"battery values in any hex form", parse_batt_calibration_data_file,
       std::string(kBattHead) + "5A\n0x5a\n0x005A\n0x134\n  7f trailing text\n-1\n0\n\n# c\n1\n", {},
       {0x5A, 0x5A, 0x5A, 0x34, 0x7F, 0xFF, 0x00, 0x01}, ""},
      {"battery value not a number", parse_batt_calibration_data_file,
       std::string(kBattHead) + "5A\nzz\n", {}, {}, "-- ERROR : Could not parse BATT data --\n"},
      {"battery file ends early", parse_batt_calibration_data_file, std::string(kBattHead) + "1\n2\n3\n", {}, {},
       kReadMessage},
      {"battery title missing", parse_batt_calibration_data_file,
       "Radio Name\nradio\nBatt data\n1\n", {}, {}, "ERROR : Expecting 'Battery' found 'Batt data'\n"},
      {"battery name line beginning with !", parse_batt_calibration_data_file,
       "Radio Name\n!batt\n\nBattery calibration data\n0x005A\n", {}, {},
       "ERROR : Expecting 'Battery' found '0x005A'\n"},
      {"small record ends early", parse_mmi_small_record, data_file("0x01 0x02 0x03 \n"), {"1"}, {}, kSmallMessage},
      {"small record: Data title missing", parse_mmi_small_record, "Values\n0x01\n", {"1"}, {},
       "ERROR : Expecting 'Data' found 'Values'\n"},
      {"small record: record number not a number", parse_mmi_small_record, data_file("0x01\n"), {"seven"}, {},
       "-- ERROR : Record number must be a decimal number --\n"},
      {"large record: length beyond a short last line", parse_mmi_large_record,
       data_file("1 2 3 4 5 6 7 8 9 10\n11\n"), {"1", "12"}, {}, kLargeMessage},
      {"large record: length beyond a full last line", parse_mmi_large_record, data_file("1 2 3 4 5 6 7 8 9 10\n"),
       {"1", "11"}, {}, kReadMessage},
      {"large record: extra values not read", parse_mmi_large_record,
       data_file("0x9C 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 \n0xAB \n"), {"5", "5"},
       {0x05, 0x00, 0x05, 0x00, 0x9C, 0x01, 0x02, 0x03, 0x04}, ""},
      {"large record: only ten values a line are read", parse_mmi_large_record,
       data_file("1 2 3 4 5 6 7 8 9 10 99\n11\n"), {"1", "11"},
       {0x01, 0x00, 0x0B, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11}, ""},
      {"large record: tabs, several spaces, leading blanks", parse_mmi_large_record,
       data_file("\t0x01\t0x02   0x03 4 5\t6 7 8 9  0x10\n  0x11\n"), {"1", "11"},
       {0x01, 0x00, 0x0B, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11}, ""},
      {"large record: a middle line with fewer than ten values", parse_mmi_large_record,
       data_file("1 2 3\n4 5\n"), {"1", "5"}, {}, kLargeMessage},
      {"large record: value not a number", parse_mmi_large_record, data_file("1 2 x3\n"), {"1", "3"}, {},
       kLargeMessage},
      {"large record: value with a stray character", parse_mmi_large_record, data_file("1 2G 3\n"), {"1", "3"}, {},
       kLargeMessage},
      {"large record: record number not a number", parse_mmi_large_record, data_file("1\n"), {""}, {},
       "-- ERROR : Record number must be a decimal number --\n"},
      {"large record: length 0", parse_mmi_large_record, data_file("1\n"), {"1", "0"}, {},
       "-- ERROR : Data length must be a number from 1 to 4092 --\n"},
      {"large record: length 4093", parse_mmi_large_record, data_file("1\n"), {"1", "4093"}, {},
       "-- ERROR : Data length must be a number from 1 to 4092 --\n"},
      {"large record: negative length", parse_mmi_large_record, data_file("1\n"), {"1", "-5"}, {},
       "-- ERROR : Data length must be a number from 1 to 4092 --\n"},
      {"large record: length not a number", parse_mmi_large_record, data_file("1\n"), {"1", "ten"}, {},
       "-- ERROR : Data length must be a number from 1 to 4092 --\n"},
      {"downloadables: offset with one number", parse_mmi_downloadables, data_file("1\n"), {"1234"}, {},
       "-- ERROR : Offset must be two hexadecimal numbers (MS LS) --\n"},
      {"downloadables: offset not a number", parse_mmi_downloadables, data_file("1\n"), {"zz 1"}, {},
       "-- ERROR : Offset must be two hexadecimal numbers (MS LS) --\n"},
      {"downloadables: length 1001", parse_mmi_downloadables, data_file("1\n"), {"0 0", "1001"}, {},
       "-- ERROR : Data length must be a number from 1 to 1000 --\n"},
      {"downloadables ends early", parse_mmi_downloadables, data_file("1 2\n"), {"0 0", "3"}, {}, kLargeMessage},
  };
  for (const LoadRow& row : kRows) {
    SCOPED_TRACE(row.name);
    write_text(path("in.txt"), row.file);
    std::vector<std::string> answers = {path("in.txt")};
    answers.insert(answers.end(), row.answers.begin(), row.answers.end());
    console.take_screen();
    Loaded r = load(row.reader, answers);
    std::string screen = console.take_screen();
    // For length 0 this is "0", a line end and the length message. Comparing only the end of the
    // screen spares the table the earlier prompts.
    std::string ending = answers.back() + "\n" + row.tail;  // the last answer's echo, then the message
    // Must come before the subtraction below, which is unsigned and would wrap on a shorter
    // screen, making substr throw.
    ASSERT_GE(screen.size(), ending.size());
    EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending);
    if (row.payload.empty()) {
      EXPECT_EQ(r.ok, 0);
      // A refusing reader must leave the caller's length as it was, here the value set in load().
      EXPECT_EQ(r.length, 0xEEEE);
    } else {
      ASSERT_EQ(r.ok, 1);
      EXPECT_EQ(r.payload, row.payload);
    }
    // Each row supplies exactly as many answers as the reader should ask for before it finishes or
    // refuses. A line left over would also be taken as the file name in the next row.
    EXPECT_FALSE(console.input_left()) << "a question was not asked";
  }
}

// The file is opened before the record number, offset or length is asked for, so the name is the
// only answer queued.
TEST_F(RecordFiles, ReadersAskNothingWhenTheFileCannotBeOpened) {
  const Reader kReaders[] = {parse_batt_calibration_data_file, parse_mmi_small_record, parse_mmi_large_record,
                             parse_mmi_downloadables};
  for (Reader reader : kReaders) {
    console.take_screen();
    Loaded r = load(reader, {path("absent.txt")});
    EXPECT_EQ(r.ok, 0);
    std::string screen = console.take_screen();
    // Cuts off the first line, the prompt with the echoed name, since its wording differs between
    // readers. The rest must be the message alone, which proves that no further question was
    // printed.
    EXPECT_EQ(screen.substr(screen.find('\n') + 1), "-- ERROR : Could not open " + path("absent.txt") + " --\n   (No such file or directory)\n\n");
  }
}

}  // namespace
