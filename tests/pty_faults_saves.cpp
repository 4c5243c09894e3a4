// File prompts under the real ft, against a scripted device (the test writes
// the handset's answers): where the second half of a calibration download
// goes, names too long for the name buffer, names that are fifos, saves
// where the directory cannot take a temporary file or the file has several
// hard links, and the system's reason under every failed save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"

namespace {

const char kPrompt[] = "Select command >> ";
const char kCalPrompt[] = "Enter filename for calibration data: ";
const char kDataPrompt[] = "Enter filename for data file: ";
const char kReadPrompt[] = "Enter data filename: ";
const char kNoFirstHalf[] =
    "-- ERROR : No calibration file from the first half of this download: second half not saved --";
const char kOtherSaveBetween[] =
    "-- ERROR : Another data file was saved after the first half: second half not saved --";
const char kTooLong[] = "-- ERROR : File name too long (at most 99 characters) --";

Bytes first_half(std::size_t size = CAL_FIRST_HALF_SIZE) {
  Bytes half(size, 0x11);
  const char name[] = "QX-7";
  for (std::size_t i = 0; i < 8; ++i) half[i] = i < 4 ? static_cast<UINT8>(name[i]) : 0;
  return half;
}
Bytes second_half() { return Bytes(CAL_SECOND_HALF_SIZE, 0x22); }
Bytes small_record() { return Bytes(MMI_SMALL_RECORD_SIZE + 2, 0x33); }

// ft on a pty device whose far end the test holds: it writes the handset's
// answers and reads what ft sends.
class ScriptedFt {
 public:
  ScriptedFt() : ft_(FT_BINARY, {"--device", dev_.slave_path()}) {}
  ChildProcess& ft() { return ft_; }
  PtyDevice& dev() { return dev_; }

  // Writes one answer; when `name` is given, it is typed at `prompt`. True
  // when ft is back at its prompt afterwards.
  bool answer(COMMAND_T command, const Bytes& data, ERROR_T error = SIM_OK, const char* prompt = nullptr,
              const std::string& name = "") {
    std::size_t at = ft_.mark();
    dev_.write_bytes(downlink_frame(command, data, error));
    if (prompt != nullptr) {
      if (!ft_.wait_for_after(at, prompt)) return false;
      ft_.type(name + "\r");
    }
    return ft_.wait_for_after(at, std::string("\n") + kPrompt);
  }
  std::string since(std::size_t mark) const { return without_cr(ft_.out().substr(mark)); }
  int quit() {
    ft_.type("0");
    return ft_.wait_exit();
  }

 private:
  PtyDevice dev_;
  ChildProcess ft_;
};

// The second half of a download is appended only to the file the first half
// of the same download made.
TEST(SaveFaults, SecondCalibrationHalfGoesOnlyToItsOwnFirstHalf) {
  enum Before { REFUSED, SHORT, FAILED_SAVE, OTHER_SAVE_BETWEEN };
  struct Row {
    const char* what;
    Before before;
    const char* refusal;
  };
  const Row kRows[] = {
      {"first half refused by the handset", REFUSED, kNoFirstHalf},
      {"first half of a wrong length", SHORT, kNoFirstHalf},
      {"first half could not be saved", FAILED_SAVE, kNoFirstHalf},
      {"another file saved between the halves", OTHER_SAVE_BETWEEN, kOtherSaveBetween},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string rec = dir.file("rec.txt");
    const std::string cal = dir.file("cal.txt");
    ScriptedFt s;
    ASSERT_TRUE(s.ft().wait_for(kPrompt));
    if (row.before != OTHER_SAVE_BETWEEN) {
      ASSERT_TRUE(s.answer(0x53, small_record(), SIM_OK, kDataPrompt, rec));
    }
    switch (row.before) {
      case REFUSED:
        ASSERT_TRUE(s.answer(0x03, {}, static_cast<ERROR_T>(0x14)));
        break;
      case SHORT:
        ASSERT_TRUE(s.answer(0x03, first_half(197)));
        break;
      case FAILED_SAVE:
        ASSERT_TRUE(s.answer(0x03, first_half(), SIM_OK, kCalPrompt, dir.file("missing/cal.txt")));
        break;
      case OTHER_SAVE_BETWEEN:
        ASSERT_TRUE(s.answer(0x03, first_half(), SIM_OK, kCalPrompt, cal));
        ASSERT_TRUE(s.answer(0x53, small_record(), SIM_OK, kDataPrompt, rec));
        break;
    }
    const std::string rec_before = read_text(rec);
    const std::string cal_before = read_text(cal);
    std::size_t at = s.ft().mark();
    ASSERT_TRUE(s.answer(0x47, second_half()));
    EXPECT_NE(s.since(at).find(std::string("COMMAND: Download Partial Cal Data\n") + row.refusal + "\n\nCommand OK\n"),
              std::string::npos)
        << s.since(at);
    EXPECT_EQ(read_text(rec), rec_before);
    EXPECT_EQ(count_of(rec_before, "\n"), 9u);
    EXPECT_EQ(read_text(cal), cal_before);
    EXPECT_EQ(s.quit(), 0);
  }
}

TEST(SaveFaults, RepeatedDownloadsToOneNameGiveOneWholeFile) {
  TempDir dir;
  const std::string cal = dir.file("cal.txt");
  ScriptedFt s;
  ASSERT_TRUE(s.ft().wait_for(kPrompt));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::size_t at = s.ft().mark();
    ASSERT_TRUE(s.answer(0x03, first_half(), SIM_OK, kCalPrompt, cal));
    ASSERT_TRUE(s.answer(0x47, second_half()));
    EXPECT_EQ(s.since(at).find("ERROR"), std::string::npos) << s.since(at);
    const std::string text = read_text(cal);
    EXPECT_EQ(count_of(text, "! Created by FT utility"), 1u);
    EXPECT_EQ(count_of(text, "Tx Power Control Parameters PCS1900\n"), 1u);
    EXPECT_EQ(count_of(text, "BandGap Tuning Parameters\n"), 1u);
  }
  EXPECT_EQ(s.quit(), 0);
}

// A name longer than the name buffer is refused at every file prompt, before
// anything is made or sent; the file its first 99 characters name is there,
// and is neither read nor replaced.
TEST(SaveFaults, NamesTooLongForTheBufferAreRefusedAtEveryPrompt) {
  struct Row {
    const char* what;
    COMMAND_T answer;  // a writer: the answer that asks for the name; 0 for a reader
    Bytes data;
    const char* keys;  // a reader: the keys that ask for the name
    const char* prompt;
  };
  const Row kRows[] = {
      {"calibration writer", 0x03, first_half(), "", kCalPrompt},
      {"battery calibration writer", 0x2D, Bytes(BATT_CAL_SIZE, 0x44), "",
       "Enter filename for battery calibration data: "},
      {"MMI record writer", 0x53, small_record(), "", kDataPrompt},
      {"MMI small record reader", 0, {}, "8O", kReadPrompt},
      {"calibration reader", 0, {}, "3", "Enter calibration data filename: "},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::string name = dir.path() + "/";
    name += std::string(147 - name.size(), 'n');
    ASSERT_EQ(name.size(), 147u);
    const std::string cut = name.substr(0, 99);
    const std::string earlier = golden_file("mmi_small.txt", cut);
    write_text(cut, earlier);
    ScriptedFt s;
    ASSERT_TRUE(s.ft().wait_for(kPrompt));
    std::size_t at = s.ft().mark();
    if (row.answer != 0) {
      s.dev().write_bytes(downlink_frame(row.answer, row.data));
    } else {
      s.ft().type(row.keys);
    }
    ASSERT_TRUE(s.ft().wait_for_after(at, row.prompt)) << s.since(at);
    s.ft().type(name + "\r");
    EXPECT_TRUE(s.ft().wait_for_after(at, crlf(std::string(kTooLong) + "\n"))) << s.since(at);
    EXPECT_TRUE(s.ft().wait_for_after(at, kPrompt)) << s.since(at);
    EXPECT_EQ(s.dev().read_bytes(1, 300), Bytes{}) << "nothing sent";
    EXPECT_EQ(read_text(cut), earlier);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{cut.substr(dir.path().size() + 1)});
    if (row.answer == 0 && std::string(row.keys) == "8O") s.ft().type("0");
    EXPECT_EQ(s.quit(), 0);
  }
}

// A fifo with nobody at its other end is refused at once, with the reason,
// and the console goes on.
TEST(SaveFaults, AFifoWithNobodyAtTheOtherEndIsRefusedAtOnce) {
  struct Row {
    const char* what;
    bool writer;
    const char* reason;
  };
  const Row kRows[] = {
      {"writer, no reader", true, "   (No such device or address)"},
      {"reader, no writer", false, "   (Not a regular file)"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScriptedFt s;
    ASSERT_TRUE(s.ft().wait_for(kPrompt));
    std::size_t at = s.ft().mark();
    if (row.writer) {
      s.dev().write_bytes(downlink_frame(0x53, small_record()));
      ASSERT_TRUE(s.ft().wait_for_after(at, kDataPrompt));
    } else {
      s.ft().type("8O");
      ASSERT_TRUE(s.ft().wait_for_after(at, kReadPrompt));
    }
    s.ft().type(fifo + "\r");
    const std::string report = "-- ERROR : Could not open " + fifo + " --\n" + row.reason + "\n";
    EXPECT_TRUE(s.ft().wait_for_after(at, crlf(report))) << s.since(at);
    EXPECT_TRUE(s.ft().wait_for_after(at, kPrompt)) << s.since(at);
    EXPECT_EQ(s.dev().read_bytes(1, 300), Bytes{}) << "nothing sent";
    if (!row.writer) s.ft().type("0");
    EXPECT_EQ(s.quit(), 0);
  }
}

// Makes `path` (a directory) take no new names: mode 0555, or, for root who
// passes over modes, the immutable flag. Undone when this goes.
class LockedDirectory {
 public:
  explicit LockedDirectory(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      locked_ = chmod(path.c_str(), 0555) == 0;
      return;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      locked_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~LockedDirectory() {
    if (fd_ >= 0) {
      int flags = 0;
      if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      close(fd_);
    } else {
      chmod(path_.c_str(), 0700);
    }
  }
  bool locked() const { return locked_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool locked_ = false;
};

// Where no temporary file can be made beside it, or where the file has other
// hard links, the file is written in place: the save succeeds, and every
// link shows the new contents.
TEST(SaveFaults, FilesThatCannotBeReplacedAreWrittenInPlace) {
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a second hard link" : "a directory that takes no new names");
    TempDir dir;
    const std::string rec = dir.file("rec.txt");
    const std::string other = dir.file("other.txt");
    write_text(rec, "an earlier file\n");
    if (hard_link) {
      ASSERT_EQ(link(rec.c_str(), other.c_str()), 0);
    }
    {
      LockedDirectory lock(dir.path());
      if (!hard_link && !lock.locked()) {
        GTEST_SKIP() << "the directory could not be made to refuse new names (no immutable flag here)";
      }
      ScriptedFt s;
      ASSERT_TRUE(s.ft().wait_for(kPrompt));
      std::size_t at = s.ft().mark();
      ASSERT_TRUE(s.answer(0x53, small_record(), SIM_OK, kDataPrompt, rec));
      EXPECT_EQ(s.since(at).find("ERROR"), std::string::npos) << s.since(at);
      EXPECT_EQ(s.quit(), 0);
    }
    const std::string text = read_text(rec);
    EXPECT_NE(text.find("! MMI small record data file (" + rec + ")\n"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "\n"), 9u);
    if (hard_link) {
      EXPECT_EQ(read_text(other), text);
    }
    const std::vector<std::string> names =
        hard_link ? std::vector<std::string>{"other.txt", "rec.txt"} : std::vector<std::string>{"rec.txt"};
    EXPECT_EQ(dir.entries(), names);
  }
}

// Every failed save says why, on the line after the report.
TEST(SaveFaults, FailedSavesGiveTheSystemsReason) {
  TempDir dir;
  struct Row {
    std::string name;
    std::string report;
  };
  const Row kRows[] = {
      {"/dev/full", "-- ERROR : Could not write /dev/full --\n   (No space left on device)\n\n"},
      {dir.file("missing/rec.txt"),
       "-- ERROR : Could not open " + dir.file("missing/rec.txt") + " --\n   (No such file or directory)\n\n"},
      {dir.path(), "-- ERROR : Could not open " + dir.path() + " --\n   (Is a directory)\n\n"},
  };
  ScriptedFt s;
  ASSERT_TRUE(s.ft().wait_for(kPrompt));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::size_t at = s.ft().mark();
    ASSERT_TRUE(s.answer(0x53, small_record(), SIM_OK, kDataPrompt, row.name));
    EXPECT_NE(s.since(at).find(row.name + "\n" + row.report + "Command OK\n"), std::string::npos) << s.since(at);
  }
  EXPECT_EQ(s.quit(), 0);
}

}  // namespace
