// A save either succeeds or says so: write failures are reported, an earlier
// file survives a failed save, devices are written in place, and no
// temporary file is left behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

using Writer = void (*)(const UINT8*, UINT16);

// A response long enough for every writer: large record and downloadables
// length fields say 20 bytes.
std::vector<UINT8> response() {
  std::vector<UINT8> data(300, 0x41);
  data[0] = 0x00;
  data[1] = 0x00;
  data[2] = 20;
  data[3] = 0x00;
  data[4] = 20;
  data[5] = 0x00;
  return data;
}

struct WriterRow {
  const char* name;
  Writer writer;
  bool asks_name;  // false: appends to `filename`
};

const WriterRow kWriters[] = {
    {"calibration first half", save_calibration_data_file, true},
    {"calibration second half", save_partial_cal_data_file, false},
    {"battery calibration", save_batt_calibration_data_file, true},
    {"MMI small record", save_mmi_small_record, true},
    {"MMI large record", save_mmi_large_record, true},
    {"MMI downloadables", save_mmi_downloadables, true},
};

class FileSafety : public FilesTest {
 protected:
  // Runs `row`'s writer on `name` and returns what it printed after the prompt.
  std::string save(const WriterRow& row, const std::string& name) {
    std::vector<UINT8> data = response();
    if (row.asks_name) {
      console.feed_line(name);
    } else {
      // The state a first half that made `name` leaves behind.
      std::snprintf(filename, sizeof filename, "%s", name.c_str());
      claim_calibration_file(name.c_str());
    }
    console.take_screen();
    row.writer(data.data(), static_cast<UINT16>(data.size()));
    std::string screen = console.take_screen();
    return row.asks_name ? screen.substr(screen.find('\n') + 1) : screen;
  }

  // Writes fail once a file would grow past `bytes`.
  void limit_file_size(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    limited_ = true;
  }

  void lift_file_size_limit() {
    if (limited_) setrlimit(RLIMIT_FSIZE, &saved_limit_);
    limited_ = false;
  }

  void TearDown() override {
    lift_file_size_limit();
    FilesTest::TearDown();
  }

  rlimit saved_limit_{};
  bool limited_ = false;
};

TEST_F(FileSafety, WritingToAFullDeviceIsReported) {
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(save(row, "/dev/full"), "-- ERROR : Could not write /dev/full --\n   (No space left on device)\n\n");
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileSafety, DevicesAreWrittenInPlaceAndNeverReplaced) {
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(save(row, "/dev/null"), "");
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileSafety, UnopenableNamesAreReported) {
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(save(row, path("missing/out.txt")), "-- ERROR : Could not open " + path("missing/out.txt") + " --\n   (No such file or directory)\n\n");
    // An empty name never came from a first half: the second half has nowhere to go.
    EXPECT_EQ(save(row, ""),
              row.asks_name ? "-- ERROR : Could not open  --\n   (No such file or directory)\n\n"
                            : "-- ERROR : No calibration file from the first half of this download: second half not "
                              "saved --\n\n");
    EXPECT_EQ(save(row, dir.path()), "-- ERROR : Could not open " + dir.path() + " --\n   (Is a directory)\n\n");
    EXPECT_STREQ(filename, dir.path().c_str());
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST_F(FileSafety, FailedSaveLeavesTheEarlierFileIntact) {
  const std::string earlier = "earlier contents\nof the file, kept byte for byte\n";
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    write_text(path("out.txt"), earlier);
    limit_file_size(earlier.size() + 10);
    EXPECT_EQ(save(row, path("out.txt")), "-- ERROR : Could not write " + path("out.txt") + " --\n   (File too large)\n\n");
    lift_file_size_limit();
    EXPECT_EQ(read_text(path("out.txt")), earlier);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
  }
}

TEST_F(FileSafety, FailedSaveOfANewFileLeavesNothing) {
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    limit_file_size(16);
    EXPECT_EQ(save(row, path("new.txt")), "-- ERROR : Could not write " + path("new.txt") + " --\n   (File too large)\n\n");
    lift_file_size_limit();
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST_F(FileSafety, SuccessfulSaveKeepsModeAndLeavesNoTemporaryFile) {
  for (const WriterRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    write_text(path("out.txt"), "old\n");
    ASSERT_EQ(chmod(path("out.txt").c_str(), 0640), 0);
    EXPECT_EQ(save(row, path("out.txt")), "");
    struct stat st;
    ASSERT_EQ(stat(path("out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
    std::string text = read_text(path("out.txt"));
    EXPECT_EQ(text.compare(0, 4, "old\n") == 0, !row.asks_name) << "only the second half appends";
  }
}

TEST_F(FileSafety, ALinkIsFollowedAndStaysALink) {
  write_text(path("target.txt"), "old\n");
  ASSERT_EQ(symlink(path("target.txt").c_str(), path("link.txt").c_str()), 0);
  EXPECT_EQ(save(kWriters[3], path("link.txt")), "");
  struct stat st;
  ASSERT_EQ(lstat(path("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(path("target.txt")).compare(0, 2, "! "), 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.txt", "target.txt"}));
}

}  // namespace

namespace {

// The longest name the buffer holds is saved under that name; one character
// more is refused at the prompt and nothing is made.
TEST_F(FileSafety, NamesUpToTheBufferAreSavedAndLongerOnesRefused) {
  for (const WriterRow& row : kWriters) {
    if (!row.asks_name) continue;
    SCOPED_TRACE(row.name);
    std::string longest = path("");
    longest += std::string(FILENAME_SIZE - 1 - longest.size(), 'k');
    EXPECT_EQ(save(row, longest), "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{longest.substr(dir.path().size() + 1)});
    ASSERT_EQ(std::remove(longest.c_str()), 0);
    EXPECT_EQ(save(row, longest + "k"), "-- ERROR : File name too long (at most 99 characters) --\n\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
