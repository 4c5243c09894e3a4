// ft against the simulated handset: data through files and back. What ft
// downloads it can upload, and what it uploads the handset keeps: the next
// download shows it, and for RF fields so does the RF status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ft_session.h"

namespace {

const char kPrompt[] = "\nSelect command >> ";

// What ft prints after a command the handset accepted, with the command's name as ft words it. The
// tests wait for the whole text, so a command that was refused or went out under another name
// fails the step.
std::string ok(const std::string& command) { return "COMMAND: " + command + "\nCommand OK\n"; }

// The file without its comment header (the lines that begin with '!').
std::string body(const std::string& text) {
  // Blank lines are kept, since they start with a newline and not with '!', so a comparison of two
  // bodies also covers the layout between sections.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at the last character. The copy then stops there and the
    // next start equals the size, which ends the loop.
    if (end == std::string::npos) end = text.size() - 1;
    if (text[at] != '!') out += text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

// An MMI data file as the writers lay it out: ten values a line.
std::string mmi_file(const std::vector<unsigned>& bytes) {
  std::string out = "! ------------------------------------------------------------------\n! test data\n\nData\n";
  // One value takes five characters and the terminating null, as "0x1C " does. The mask below
  // keeps it to two digits.
  char v[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(v, sizeof v, "0x%02X ", bytes[i] & 0xFF);
    out += v;
    // The break comes after the tenth value and after the last, once if they coincide: 28 bytes
    // give lines of 10, 10 and 8. The space before each break stays, because the test compares the
    // text exactly.
    if (i % 10 == 9 || i + 1 == bytes.size()) out += "\n";
  }
  return out;
}

// The step of 37 is odd, so the values repeat only after 256 bytes and a lost or shifted byte
// shows. Seed 28 gives 28, 65, 102.
std::vector<unsigned> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = (seed + 37 * i) & 0xFF;
  return b;
}

class RoundTrip : public ::testing::Test {
 protected:
  // Nothing is typed here; the step waits for the start-up text. If it fails, the test body is
  // skipped.
  void SetUp() override { ASSERT_TRUE(s.step("", {"Main menu : 19200 baud\n", kPrompt})); }
  void TearDown() override {
    // Two zeros, because a test may end in a sub menu: the first returns to the main menu and the
    // second leaves ft. From the main menu the first is enough.
    s.ft().type("0");
    s.ft().type("0");
    EXPECT_EQ(s.ft().wait_exit(), 0);
  }

  ::testing::AssertionResult download_calibration(const std::string& path) {
    // A failed step is returned at once with its own message, so the file name is never typed at
    // the wrong prompt.
    if (auto r = s.step("2", {"Enter filename for calibration data: "}); !r) return r;
    return s.step(path + "\r", {ok("Download Partial Cal Data"), kPrompt});
  }
  ::testing::AssertionResult upload_calibration(const std::string& path) {
    if (auto r = s.step("3", {"Enter calibration data filename: "}); !r) return r;
    // The file goes up in two parts, so the OK is awaited twice before the prompt.
    return s.step(path + "\r", {"length 246\nlength1 248\n", ok("Partial calibration data upload"),
                                ok("Partial calibration data upload"), kPrompt});
  }

  TempDir dir;
  // Declared after dir and so destroyed before it: the session is gone before its files' directory
  // is.
  FtSession s{{"--simulate"}};
};

TEST_F(RoundTrip, CalibrationDownloadUploadDownloadThenAChangedValue) {
  const std::string cal = dir.file("cal.txt");
  ASSERT_TRUE(download_calibration(cal));
  const std::string first = read_text(cal);
  ASSERT_NE(first.find("\nBandGap Tuning Parameters\n0x0005\n\n"), std::string::npos) << first;

  // Upload it back and download again over the same name: the same file but
  // for the header's time line.
  ASSERT_TRUE(upload_calibration(cal));
  ASSERT_TRUE(download_calibration(cal));
  const std::string second = read_text(cal);
  std::size_t time_line = first.find("! Created by FT utility on ");
  ASSERT_NE(time_line, std::string::npos);
  // The text before the time line is equal, so the offset found in the first file holds for the
  // second. The next check resumes at the newline that ends that line.
  EXPECT_EQ(second.substr(0, time_line), first.substr(0, time_line));
  EXPECT_EQ(second.substr(second.find('\n', time_line)), first.substr(first.find('\n', time_line)));

  // Change values in both halves, upload, and see them come back.
  std::string changed = first;
  // The section heading is part of the searched text, so the value changes in its own section even
  // if the same number occurs elsewhere.
  changed =
      replaced(changed, "Tx Power Control Parameters GSM900\n0x03C8 ", "Tx Power Control Parameters GSM900\n0x0123 ");
  changed = replaced(changed, "AutoCal Host Version\nAC2.17\n", "AutoCal Host Version\nAC9.99\n");
  changed = replaced(changed, "BandGap Tuning Parameters\n0x0005\n", "BandGap Tuning Parameters\n0x0007\n");
  const std::string edited = dir.file("edited.txt");
  write_text(edited, changed);
  ASSERT_TRUE(upload_calibration(edited));
  const std::string again = dir.file("again.txt");
  ASSERT_TRUE(download_calibration(again));
  EXPECT_EQ(body(read_text(again)), body(changed));

  // The RF field shows in the RF status, the bandgap word in the tuning.
  ASSERT_TRUE(s.step("6", {"RF command sub menu", kPrompt}));
  ASSERT_TRUE(s.step("K", {"GSM900 Tx parameters:  0x0123 0x039a 0x036c "}));
  // The word is shown as a signed number and in hex.
  ASSERT_TRUE(s.step("U", {"Bandgap tuning:  +7   (0x0007)\n"}));
}

TEST_F(RoundTrip, PartialUpdateOfOneItem) {
  const std::string cal = dir.file("cal.txt");
  ASSERT_TRUE(download_calibration(cal));
  const std::string edited = dir.file("vcxo.txt");
  std::string changed = replaced(read_text(cal), "VCXO Polynomial\n0x0F3C 0x1A27 ", "VCXO Polynomial\n0x0ABC 0x1A27 ");
  // Item 2 only: a change elsewhere in the file must not reach the handset.
  changed = replaced(changed, "AutoCal Host Version\nAC2.17\n", "AutoCal Host Version\nXX\n");
  write_text(edited, changed);
  ASSERT_TRUE(s.step("8", {"NVR storage sub menu", kPrompt}));
  ASSERT_TRUE(s.step("4", {"Enter calibration data filename: "}));
  ASSERT_TRUE(s.step(edited + "\r", {"Enter update: "}));
  // One item is sent, so a single OK is awaited, unlike a full upload.
  ASSERT_TRUE(s.step("2\r", {"2 8", ok("Partial calibration data upload"), kPrompt}));
  // Calibration download starts from the main menu, so the sub menu must be left first.
  ASSERT_TRUE(s.step("0", {"Main menu", kPrompt}));
  const std::string after = dir.file("after.txt");
  ASSERT_TRUE(download_calibration(after));
  // The expected text is built from the first download, not the edited file, so a host version of
  // XX that reached the handset would fail here.
  EXPECT_EQ(body(read_text(after)), body(replaced(read_text(cal), "0x0F3C 0x1A27 ", "0x0ABC 0x1A27 ")));
  ASSERT_TRUE(s.step("6", {"RF command sub menu", kPrompt}));
  ASSERT_TRUE(s.step("K", {"VCXO polynomial: 0x0abc 0x1a27 "}));
}

TEST_F(RoundTrip, BatteryCalibration) {
  ASSERT_TRUE(s.step("8", {"NVR storage sub menu", kPrompt}));
  const std::string read = dir.file("batt.txt");
  ASSERT_TRUE(s.step("C", {"[3]  0x1E\n", "Enter filename for battery calibration data: "}));
  ASSERT_TRUE(s.step(read + "\r", {"Command OK\n", kPrompt}));
  const std::string first = read_text(read);
  std::size_t data = first.find("Battery calibration data\n");
  ASSERT_NE(data, std::string::npos) << first;
  // The words run to the end of the file. The fourth, 0x001E, is the entry that the screen lists
  // as [3].
  EXPECT_EQ(first.substr(data),
            "Battery calibration data\n0x005A\n0x003C\n0x00B4\n0x001E\n0x0002\n0x007F\n0x0010\n0x00C8\n\n");

  const std::string edited = dir.file("edited.txt");
  write_text(edited, replaced(first, "0x001E\n", "0x0077\n"));
  ASSERT_TRUE(s.step("B", {"Enter battery calibration data filename: "}));
  ASSERT_TRUE(s.step(edited + "\r", {"length 8\n", ok("Store battery calibration data"), kPrompt}));
  const std::string again = dir.file("again.txt");
  // The screen shows the new value before a file is written, so it is checked apart from the file.
  ASSERT_TRUE(s.step("C", {"[3]  0x77\n", "Enter filename for battery calibration data: "}));
  ASSERT_TRUE(s.step(again + "\r", {"Command OK\n", kPrompt}));
  std::string second = read_text(again);
  EXPECT_EQ(second.substr(second.find("Battery calibration data\n")),
            replaced(first.substr(data), "0x001E\n", "0x0077\n"));
  ASSERT_TRUE(s.step("0", {"Main menu", kPrompt}));
}

struct RecordKind {
  const char* name;
  char store_key, read_key;
  std::vector<std::string> store_answers;  // typed after the file name
  std::vector<std::string> read_answers;   // typed after the read key
  // Bytes in the test record. Where a count is typed among the answers, it must equal this.
  std::size_t size;
  const char* store_command;
};

TEST_F(RoundTrip, MmiRecordsThroughFiles) {
  const RecordKind kinds[] = {
      {"small record", 'O', 'N', {"7"}, {"7"}, 28, "Store small MMI record"},
      {"large record of 4092 bytes", 'Q', 'P', {"9", "4092"}, {"9", "4092"}, 4092, "Store large MMI record"},
      {"downloadables at a 32-bit offset",
       'S',
       'R',
       {"1 234", "1000"},
       {"1 234", "1000"},
       1000,
       "Store MMI downloadables"},
  };
  ASSERT_TRUE(s.step("8", {"NVR storage sub menu", kPrompt}));
  for (const RecordKind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string in = dir.file(std::string(1, k.store_key) + "-in.txt");
    const std::string out = dir.file(std::string(1, k.read_key) + "-out.txt");
    // The size is also the seed, so the kinds start at 28, 252 and 232 and data left from another
    // kind cannot match.
    const std::string text = mmi_file(pattern(k.size, static_cast<unsigned>(k.size)));
    write_text(in, text);

    ASSERT_TRUE(s.step(std::string(1, k.store_key), {"Enter data filename: "}));
    ASSERT_TRUE(s.step(in + "\r", {"Enter "}));
    for (std::size_t i = 0; i < k.store_answers.size(); ++i) {
      // An answer before the last brings another question. For "9", "4092" the first awaits "Enter
      // " and the second the OK.
      bool last = i + 1 == k.store_answers.size();
      ASSERT_TRUE(s.step(k.store_answers[i] + "\r", last ? std::vector<std::string>{ok(k.store_command), kPrompt}
                                                         : std::vector<std::string>{"Enter "}));
    }

    ASSERT_TRUE(s.step(std::string(1, k.read_key), {"Enter "}));
    for (std::size_t i = 0; i < k.read_answers.size(); ++i) {
      bool last = i + 1 == k.read_answers.size();
      // Reading asks for the file name last, where storing asks for it first.
      ASSERT_TRUE(s.step(k.read_answers[i] + "\r", {last ? "Enter filename for data file: " : "Enter "}));
    }
    ASSERT_TRUE(s.step(out + "\r", {"Command OK\n", kPrompt}));
    EXPECT_EQ(body(read_text(out)), body(text));
  }
  ASSERT_TRUE(s.step("0", {"Main menu", kPrompt}));
}

}  // namespace
