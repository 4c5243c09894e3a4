// The records of an unattended run as real processes: every handset that did
// not pass is a failure or an error in its JUnit suite, a report or JUnit file
// that cannot be written ends the run with status 4, a device named twice is
// refused, every device has a report of its own, a child that dies fails its
// handset, an interrupt at any moment interrupts every handset, a path that is
// a device or a FIFO is written in place, and the JUnit file is well-formed
// XML whatever bytes a step holds. The JUnit files are read with a strict XML
// parser (python3's ElementTree, over expat).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ft_session.h"
#include "pty_harness.h"
#include "sim_process.h"
#include "test_files.h"

namespace {

// Runs ft on simulated or pseudo-terminal devices, disturbs some runs with signals, dead children
// or unwritable paths, and compares what is left behind: exit status, messages, JSON reports and
// JUnit files. The helpers turn both kinds of file into JSON values, find ft's child processes
// through /proc and provide a read-only directory. A test reads a JUnit file with junit_tree, must
// check that the tree is not null, and only then passes it to fault_messages, which indexes into
// it unchecked. Cases that need the right to mount or to make device nodes are skipped where that
// is refused.
nlohmann::json read_report(const std::string& path) {
  std::string text = read_text(path);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path << ":\n" << text;
  return j;
}

// The JUnit file as tests/support/junit_tree.py reads it; null, with the
// parser's message as a test failure, when it is not well-formed.
nlohmann::json junit_tree(const std::string& path) {
  // The parser's error output is merged into its normal output so that it can be shown in the test
  // failure. The path stands between single quotes and must not hold one itself.
  std::string command = "python3 " + std::string(FT_SOURCE_DIR) + "/tests/support/junit_tree.py '" + path + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return nullptr;
  }
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before this call, so the script cannot block on a full pipe
  // while we wait for it. The result is 0 only when the script ended normally with status 0.
  int status = pclose(p);
  if (status != 0) {
    // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
    // returns one, so the failure is recorded here and null tells the caller to stop.
    ADD_FAILURE() << "not well-formed XML: " << out;
    return nullptr;
  }
  return nlohmann::json::parse(out);
}

// The failure or error of a test case, null when it passed or was skipped.
const nlohmann::json& fault_of(const nlohmann::json& test_case) {
  // The result refers into test_case, so the tree must outlive it. Both keys have to be present,
  // null where there is no fault, because indexing a const JSON object with a missing key is
  // undefined.
  return !test_case["failure"].is_null() ? test_case["failure"] : test_case["error"];
}

// Checks that the counts of the root and of each suite are those of the test
// cases, and returns the messages of every failure and error of suite `s`.
std::vector<std::string> fault_messages(const nlohmann::json& tree, std::size_t s) {
  int all_failures = 0, all_errors = 0, all_tests = 0;
  std::vector<std::string> messages;
  // The counts of all suites are checked whatever s is; s only selects whose messages are
  // returned.
  for (std::size_t i = 0; i < tree["suites"].size(); ++i) {
    const nlohmann::json& suite = tree["suites"][i];
    int failures = 0, errors = 0;
    for (const nlohmann::json& c : suite["cases"]) {
      if (!c["failure"].is_null()) ++failures;
      if (!c["error"].is_null()) ++errors;
      // A case that held both a failure and an error would raise both counts but add one message,
      // that of the failure.
      if (i == s && !fault_of(c).is_null()) messages.push_back(fault_of(c)["attrib"]["message"]);
    }
    // XML attributes are text, so the counts are compared as strings.
    EXPECT_EQ(suite["attrib"]["failures"], std::to_string(failures)) << suite;
    EXPECT_EQ(suite["attrib"]["errors"], std::to_string(errors)) << suite;
    EXPECT_EQ(suite["attrib"]["tests"], std::to_string(suite["cases"].size())) << suite;
    all_failures += failures;
    all_errors += errors;
    all_tests += static_cast<int>(suite["cases"].size());
  }
  EXPECT_EQ(tree["attrib"]["failures"], std::to_string(all_failures));
  EXPECT_EQ(tree["attrib"]["errors"], std::to_string(all_errors));
  EXPECT_EQ(tree["attrib"]["tests"], std::to_string(all_tests));
  return messages;
}

// Compares whole strings; a text that merely contains the wanted one does not count.
bool holds(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts) {
    if (t == text) return true;
  }
  return false;
}

// The processes that `pid` has started and that are still there.
std::vector<pid_t> children_of(pid_t pid) {
  // Linux lists here the children started by the process's main thread. If the process is gone the
  // file does not open, the first read fails and the list is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> pids;
  pid_t child;
  while (in >> child) pids.push_back(child);
  return pids;
}

// The kernel ends each argument with a zero byte. Turning these into spaces lets a caller search
// for " --device " and leaves a space after the last argument too.
std::string command_line_of(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// The run children (`ft --run ... --device X`) of a many-handset run.
std::vector<pid_t> run_children_of(pid_t pid) {
  std::vector<pid_t> runs;
  for (pid_t child : children_of(pid)) {
    // The simulated handsets are children of the same process; only the --device argument tells
    // the run children from them.
    if (command_line_of(child).find(" --device ") != std::string::npos) runs.push_back(child);
  }
  return runs;
}

// A read-only tmpfs on a directory of its own, for as long as this lives;
// mounted() is false where this process may not mount.
class ReadOnlyMount {
 public:
  // The directory must exist before something can be mounted on it. A refused mount is no test
  // failure: mounted_ stays false and the caller decides what to skip.
  explicit ReadOnlyMount(const std::string& path) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
  }
  // The detaching unmount works even while something still uses the directory. Tests declare this
  // object after their TempDir, so it is destroyed first and the mount is gone before the
  // TempDir's own clean-up.
  ~ReadOnlyMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the directory when it is destroyed, while the other object still counts
  // on it.
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The paths of the files in `dir`, sorted.
std::vector<std::string> report_files(const std::string& dir) {
  std::vector<std::string> files;
  for (const std::string& name : directory_entries(dir)) files.push_back(dir + "/" + name);
  return files;
}

TEST(FtRunRecords, EveryHandsetThatDidNotPassIsAFailureOrAnErrorInItsJUnitSuite) {
  TempDir dir;
  // The long wait keeps the run inside its third step, so that the device can be lost or the
  // signal sent while a step is under way.
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 20s\nkey 1\n");
  struct Row {
    const char* name;
    int status;
    const char* outcome;
  };
  const Row rows[] = {
      {"a device that cannot be opened", 3, "no-device"},
      {"a device lost during a wait", 3, "device-lost"},
      {"an interrupt during a wait", 130, "interrupted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string report = dir.file(std::string(row.outcome) + ".json");
    std::string junit = dir.file(std::string(row.outcome) + ".xml");
    std::unique_ptr<SimProcess> sim;
    std::string device = dir.file("no-such-device");
    // Only the no-device row keeps the path that does not exist. Status 3 alone cannot tell, as
    // the device-lost row ends with it too.
    if (row.status != 3 || std::string(row.outcome) != "no-device") {
      sim = std::make_unique<SimProcess>(std::vector<std::string>{"--no-noise"});
      device = sim->path();
    }
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device, "--report", report, "--junit", junit},
                    StdIo::pipes());
    if (sim) {
      // Once step 2 is reported, the next thing the run does is the wait, so what follows strikes
      // there and not during start-up.
      ASSERT_TRUE(ft.wait_for("[2/4] line 2  expect ok  ok", 10000)) << ft.out();
      if (row.status == 3) {
        sim->stop(SIGKILL);
      } else {
        // The interrupted row sends SIGTERM, yet the expected status is 130, the same as for
        // Ctrl-C.
        kill(ft.pid(), SIGTERM);
      }
    }
    ASSERT_EQ(ft.wait_exit(10000), row.status) << ft.out() << ft.err();
    nlohmann::json r = read_report(report);
    EXPECT_EQ(r["outcome"], row.outcome);
    nlohmann::json tree = junit_tree(junit);
    ASSERT_FALSE(tree.is_null());
    ASSERT_EQ(tree["suites"].size(), 1u);
    std::vector<std::string> messages = fault_messages(tree, 0);
    EXPECT_TRUE(holds(messages, r["first_failed_step"]["message"])) << tree;
    // The two counts are joined as text, so "00" would mean neither an error nor a failure; "10"
    // or "01" passes.
    EXPECT_NE(tree["attrib"]["errors"].get<std::string>() + tree["attrib"]["failures"].get<std::string>(), "00")
        << tree;
  }
}

TEST(FtRunRecords, AReportOrJUnitFileThatCannotBeWrittenEndsTheRunWithStatus4) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  std::filesystem::create_directory(dir.file("a-directory"));
  ReadOnlyMount read_only(dir.file("ro"));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    bool needs_mount;
  };
  // The rows fail at different moments: a missing directory stops the file from being created,
  // while /dev/full can be opened and refuses only the writing. The last row gives just the start
  // of the message, since the file names below ro/ are chosen by the run.
  const Row rows[] = {
      {"a report in a missing directory",
       {"--simulate", "--report", dir.file("absent/r.json")},
       "ft: cannot write the report " + dir.file("absent/r.json") + ": No such file or directory\n",
       false},
      {"a JUnit file in a missing directory",
       {"--simulate", "--junit", dir.file("absent/j.xml")},
       "ft: cannot write the JUnit file " + dir.file("absent/j.xml") + ": No such file or directory\n",
       false},
      {"a JUnit file that is a directory",
       {"--simulate", "--junit", dir.file("a-directory")},
       "ft: cannot write the JUnit file " + dir.file("a-directory") + ": Is a directory\n",
       false},
      {"a report on a full device",
       {"--simulate", "--report", "/dev/full"},
       "ft: cannot write the report /dev/full: No space left on device\n",
       false},
      {"a report on a read-only file system",
       {"--simulate", "--report", dir.file("ro/r.json")},
       "ft: cannot write the report " + dir.file("ro/r.json") + ": Read-only file system\n",
       true},
      {"the JUnit file of many handsets on a full device",
       {"--simulate", "2", "--junit", "/dev/full"},
       "ft: cannot write the JUnit file /dev/full: No space left on device\n",
       false},
      {"the reports of many handsets on a read-only file system",
       {"--simulate", "2", "--report", dir.file("ro/")},
       "ft: cannot write the report " + dir.file("ro/"),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_mount && !read_only.mounted()) {
      std::printf("skipped \"%s\": cannot mount a read-only tmpfs here\n", row.name);
      continue;
    }
    std::vector<std::string> args = {"--run", dir.file("s.seq")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    // The steps themselves pass on the simulator; the lost record alone turns the status into 4.
    EXPECT_EQ(ft.wait_exit(20000), 4) << ft.out() << ft.err();
    // Searched for, not compared as a whole, because a run on many handsets may say the same for
    // each report.
    EXPECT_NE(ft.err().find(row.err), std::string::npos) << ft.err();
  }
}

TEST(FtRunRecords, ADeviceNamedTwiceIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("s.seq"), "key 1\n");
  std::filesystem::create_symlink(device.slave_path(), dir.file("by-id"));
  struct stat st {};
  ASSERT_EQ(stat(device.slave_path().c_str(), &st), 0);
  // A second node with the same device number is another file with another path, so comparing
  // paths or resolving links would not show that both lead to one device. Making it usually needs
  // root.
  bool second_node = mknod(dir.file("node").c_str(), S_IFCHR | 0600, st.st_rdev) == 0;
  struct Row {
    const char* name;
    std::string second;
  };
  const Row rows[] = {
      {"the same path twice", device.slave_path()},
      {"a path and a link to it", dir.file("by-id")},
      {"a path and another node of the same device", dir.file("node")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.second == dir.file("node") && !second_node) {
      std::printf("skipped \"%s\": cannot make a device node here\n", row.name);
      continue;
    }
    ChildProcess ft(FT_BINARY,
                    {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--device", row.second, "--report",
                     dir.file("reports/")},
                    StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2) << ft.out() << ft.err();
    // The message names both paths as they were given on the command line, not what the link
    // resolves to.
    EXPECT_EQ(ft.err(), "ft: " + device.slave_path() + " and " + row.second + " are the same device\n");
    // Nothing may have reached the device: the refusal has to come before the first step is sent.
    EXPECT_EQ(device.read_bytes(1, 300), Bytes{});
  }
}

TEST(FtRunRecords, DevicesWhoseNamesShortenAlikeEachHaveAReportAndALogOfTheirOwn) {
  TempDir dir;
  SimProcess first({"--no-noise"}), second({"--no-noise"});
  std::filesystem::create_directory(dir.file("c1"));
  // The two links differ only by a slash, c1/h and c1h, so a file name made by dropping the slash
  // would be the same for both.
  std::filesystem::create_symlink(first.path(), dir.file("c1/h"));
  std::filesystem::create_symlink(second.path(), dir.file("c1h"));
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  ChildProcess ft(FT_BINARY,
                  {"--run", dir.file("s.seq"), "--device", dir.file("c1/h"), "--device", dir.file("c1h"), "--report",
                   dir.file("reports/"), "--log", dir.file("logs/")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(20000), 0) << ft.out() << ft.err();
  std::vector<std::string> files = report_files(dir.file("reports"));
  ASSERT_EQ(files.size(), 2u);
  std::set<std::string> devices;
  for (const std::string& f : files) devices.insert(read_report(f)["device"].get<std::string>());
  // Two files alone would not prove enough; the device named inside each shows that neither
  // handset's report took the place of the other's.
  EXPECT_EQ(devices, (std::set<std::string>{dir.file("c1/h"), dir.file("c1h")}));
  EXPECT_EQ(report_files(dir.file("logs")).size(), 2u);
  // One summary row each, as each report says.
  EXPECT_EQ(count_of(ft.out(), dir.file("c1/h") + " "), 1u) << ft.out();
  EXPECT_EQ(count_of(ft.out(), dir.file("c1h") + " "), 1u) << ft.out();
}

TEST(FtRunRecords, AChildThatDiesIsThatHandsetsFailureNeverAnInterrupt) {
  TempDir dir;
  // The wait keeps the children alive long enough to be found and one of them killed before it
  // finishes.
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 2s\nkey 1\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "3", "--report", dir.file("reports/"), "--junit",
                 dir.file("j.xml")});
  std::vector<pid_t> runs;
  // Polls every 50 ms, for 200 rounds or about 10 s before scaling, until all three run children
  // are visible. The simulators start as well but are not counted.
  for (int i = 0; i < scaled(200) && runs.size() < 3; ++i) {
    sleep_ms(50);
    runs = run_children_of(run.ft().pid());
  }
  ASSERT_EQ(runs.size(), 3u);
  std::string killed_device = command_line_of(runs[1]);
  // " --device " is 10 characters long, so this leaves the text from the device path on; the next
  // line cuts it at the following space.
  killed_device = killed_device.substr(killed_device.find(" --device ") + 10);
  killed_device = killed_device.substr(0, killed_device.find(' '));
  kill(runs[1], SIGKILL);
  ASSERT_EQ(run.ft().wait_exit(30000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("ft: the run on " + killed_device + " ended by signal 9\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;

  int passed = 0;
  for (const std::string& f : report_files(dir.file("reports"))) {
    nlohmann::json r = read_report(f);
    if (r["device"] == killed_device) {
      // The killed child had no chance to write this, so its report must come from the parent,
      // which saw how the child ended.
      EXPECT_EQ(r["outcome"], "no-report");
      EXPECT_EQ(r["first_failed_step"]["message"], "ended by signal 9");
    } else {
      EXPECT_EQ(r["outcome"], "passed") << f;
      ++passed;
    }
  }
  EXPECT_EQ(passed, 2);
  nlohmann::json tree = junit_tree(dir.file("j.xml"));
  ASSERT_FALSE(tree.is_null());
  ASSERT_EQ(tree["suites"].size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    std::vector<std::string> messages = fault_messages(tree, s);
    // A suite is named "DEVICE" or "DEVICE IMEI" (/dev/pts/1 is no prefix of /dev/pts/12's).
    const std::string name = tree["suites"][s]["attrib"]["name"].get<std::string>();
    bool killed = name == killed_device || name.rfind(killed_device + " ", 0) == 0;
    // The whole list is compared: the killed handset has exactly one fault, and the other two have
    // none.
    EXPECT_EQ(messages, killed ? std::vector<std::string>{"ended by signal 9"} : std::vector<std::string>{});
  }
  EXPECT_EQ(tree["attrib"]["errors"], "1");
}

TEST(FtRunRecords, AnInterruptAtAnyMomentInterruptsEveryHandset) {
  TempDir dir;
  // The wait is far longer than the largest delay below, 600 ms, so no handset can be finished
  // when the signal comes.
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 5s\nkey 1\n");
  // After the run has started its first process (a simulated handset): while
  // the others start, while the children start, and while they run; a
  // signal to ft alone, or the terminal's Ctrl-C to ft and its children.
  enum How { TERM, INT, CTRL_C };
  const struct Row {
    int delay_ms;
    How how;
  } rows[] = {{0, TERM}, {10, CTRL_C}, {50, INT}, {200, CTRL_C}, {600, TERM}};
  for (const Row& row : rows) {
    // Delay and kind together give each row files of its own: 10 ms with CTRL_C, whose value is 2,
    // writes to r10-2/ and j10-2.xml. A report left by an earlier row can therefore not be
    // counted.
    std::string name = std::to_string(row.delay_ms) + "-" + std::to_string(row.how);
    SCOPED_TRACE((row.how == TERM ? "SIGTERM " : row.how == INT ? "SIGINT " : "Ctrl-C ") +
                 std::to_string(row.delay_ms) + " ms after the first child");
    std::string reports = dir.file("r" + name + "/");
    std::string junit = dir.file("j" + name + ".xml");
    // The byte typed for Ctrl-C becomes a signal only through a terminal, which sends it to the
    // whole foreground group. The other rows signal ft alone and do with pipes.
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "8", "--report", reports, "--junit", junit},
                    row.how == CTRL_C ? StdIo::terminal() : StdIo::pipes());
    // Looks every millisecond so that the row's delay is counted from close to the start of the
    // first child.
    for (int i = 0; i < scaled(2000) && children_of(ft.pid()).empty(); ++i) sleep_ms(1);
    ASSERT_FALSE(children_of(ft.pid()).empty());
    sleep_ms(row.delay_ms);
    if (row.how == CTRL_C) {
      ft.type("\x03");
    } else {
      kill(ft.pid(), row.how == TERM ? SIGTERM : SIGINT);
    }
    ASSERT_EQ(ft.wait_exit(30000), 130) << ft.out() << ft.err();
    std::vector<std::string> files = report_files(reports);
    // All eight are expected even when the signal arrives before every child has started, so a
    // handset whose run never began still needs a report.
    EXPECT_EQ(files.size(), 8u);
    for (const std::string& f : files) EXPECT_EQ(read_report(f)["outcome"], "interrupted") << f;
    nlohmann::json tree = junit_tree(junit);
    ASSERT_FALSE(tree.is_null());
    ASSERT_EQ(tree["suites"].size(), 8u);
    for (std::size_t s = 0; s < 8; ++s) EXPECT_FALSE(fault_messages(tree, s).empty()) << tree["suites"][s];
  }
}

// On many handsets a child's error line reaches the terminal through the
// parent: after the failure lines the child wrote before it, on a line of its
// own (the progress line cleared first).
TEST(FtRunRecords, OnManyHandsetsAChildsErrorLineFollowsItsFailureLines) {
  TempDir dir;
  ReadOnlyMount read_only(dir.file("ro"));
  if (!read_only.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  SimProcess first({"--no-noise"});
  SimProcess second({"--no-noise"});
  // The key is answered with ok, so expecting an error fails on each handset. Each child then has
  // a failure line to write first and, as its report cannot be written, an error line after it.
  write_text(dir.file("s.seq"), "key 1\nexpect error 0x0D\n");
  FtSession run({"--run", dir.file("s.seq"), "--device", first.path(), "--device", second.path(), "--no-db",
                 "--report", dir.file("ro/")});
  // Both troubles occur here, a failed step and an unwritten report, and the failed step decides:
  // the status is 1, not 4.
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  std::string screen = without_cr(run.ft().out());
  for (const SimProcess* sim : {&first, &second}) {
    SCOPED_TRACE(sim->path());
    // The report's name comes from the device path: /dev/pts/7 gives pts7 and so ro/pts7.json.
    const std::string name = "pts" + sim->path().substr(std::string("/dev/pts/").size());
    const std::string failure = sim->path() + ":         expected error 0x0D (Invalid channel number), got ok\n";
    // The escape sequence at the front erases the line from the cursor on, which removes what is
    // left of the progress line before the message is printed.
    const std::string error =
        "\x1b[Kft: cannot write the report " + dir.file("ro/" + name + ".json") + ": Read-only file system\n";
    std::size_t failure_at = screen.find(failure);
    std::size_t error_at = screen.find(error);
    ASSERT_NE(failure_at, std::string::npos) << screen;
    ASSERT_NE(error_at, std::string::npos) << screen;
    EXPECT_LT(failure_at, error_at) << screen;
    // Each line the parent passes on starts a line of its own.
    EXPECT_NE(screen.find("\x1b[K" + failure), std::string::npos) << screen;
  }
}

TEST(FtRunRecords, AReportPathThatIsADeviceOrAFifoIsWrittenInPlaceOrRefused) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  ASSERT_EQ(mkfifo(dir.file("read-fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("lone-fifo").c_str(), 0600), 0);
  bool block_node = mknod(dir.file("block").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;

  // The FIFO's reader, there before the run opens it; what the run wrote
  // waits in the pipe (far less than it holds) until it is read.
  int fifo_reader = open(dir.file("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Opened without blocking, since opening a FIFO for reading would otherwise wait for a writer,
  // and the run that writes has not started yet.
  ASSERT_GE(fifo_reader, 0);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string path;
    mode_t type;
  };
  // "No such device or address" is what Linux answers when a FIFO without a reader is opened for
  // writing without blocking. An ordinary open would wait for a reader and hang the run.
  const Row rows[] = {
      {"a report to /dev/null", {"--report", "/dev/null"}, 0, "", "/dev/null", S_IFCHR},
      {"a JUnit file to a FIFO that is read", {"--junit", dir.file("read-fifo")}, 0, "", dir.file("read-fifo"), S_IFIFO},
      {"a report to a FIFO that nobody reads",
       {"--report", dir.file("lone-fifo")},
       4,
       "ft: cannot write the report " + dir.file("lone-fifo") + ": No such device or address\n",
       dir.file("lone-fifo"),
       S_IFIFO},
      {"a report to a block device",
       {"--report", dir.file("block")},
       4,
       "ft: cannot write the report " + dir.file("block") + ": not a regular file, a character device or a FIFO\n",
       dir.file("block"),
       S_IFBLK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.type == S_IFBLK && !block_node) {
      std::printf("skipped \"%s\": cannot make a device node here\n", row.name);
      continue;
    }
    std::vector<std::string> args = {"--run", dir.file("s.seq"), "--simulate"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(20000), row.status) << ft.out() << ft.err();
    EXPECT_EQ(ft.err(), row.err);
    struct stat st {};
    // lstat looks at the path itself, so a node replaced by a regular file or a link would show up
    // as another type.
    ASSERT_EQ(lstat(row.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, row.type) << "the node is as it was";
    // No temporary file may be left next to the target, neither after a write in place nor after a
    // refusal.
    for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
  std::string read_through_fifo;
  char buf[4096];
  ssize_t n;
  while ((n = read(fifo_reader, buf, sizeof buf)) > 0) read_through_fifo.append(buf, static_cast<std::size_t>(n));
  // The loop above ends once the pipe is empty: with every writer closed read gives 0, and
  // otherwise the non-blocking read fails instead of waiting.
  close(fifo_reader);
  EXPECT_EQ(read_through_fifo.rfind("<?xml", 0), 0u) << read_through_fifo;
  EXPECT_NE(read_through_fifo.find("<testsuites"), std::string::npos) << read_through_fifo;
}

TEST(FtRunRecords, JUnitIsWellFormedWhateverBytesAStepHolds) {
  TempDir dir;
  // Bytes that are not UTF-8, control bytes (an escape sequence, a bell),
  // XML's own characters, a character XML has no place for (U+FFFE) and a
  // cut-off character, in the sources and the messages of failed steps.
  write_text(dir.file("s.seq"),
             "continue-on-fail\n"
             "key 1\n"
             "expect text \"\xff\xfe caf\xc3\xa9 \x1b[31m\x07<&>'\\\" \xef\xbf\xbe\"\n"
             "expect text \"cut \xe2\x82\"\n");
  ChildProcess ft(FT_BINARY,
                  {"--run", dir.file("s.seq"), "--simulate", "--junit", dir.file("j.xml"), "--report", dir.file("r.json")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(20000), 1) << ft.out() << ft.err();
  nlohmann::json tree = junit_tree(dir.file("j.xml"));
  ASSERT_FALSE(tree.is_null());
  std::vector<std::string> messages = fault_messages(tree, 0);
  // Each byte that cannot start a character, ff and fe, becomes one U+FFFD; the cut-off pair e2 82
  // becomes a single one, and so does U+FFFE. Escape and bell turn into their visible symbols,
  // U+241B and U+2407. The é is kept, and <, & and the quotes come back unchanged because the
  // parser undoes their escaping.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "expected the text \"\xef\xbf\xbd\xef\xbf\xbd caf\xc3\xa9 \xe2\x90\x9b[31m\xe2\x90\x87<&>'\" "
                          "\xef\xbf\xbd\", the answer does not hold it",
                          "expected the text \"cut \xef\xbf\xbd\", the answer does not hold it"}));
}

// Each measurement is a property of its step's test case: its name, value,
// limits, unit and verdict; a test case without one has none.
TEST(FtRunRecords, MeasurementsAreThePropertiesOfTheirTestCases) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "continue-on-fail\n"
             "type 75\n"
             "key 6 3\n"
             "key K\n"
             "measure channel \"Channel: {}\" 0..1023 ch\n"
             "measure high \"Channel: {}\" 2000.5..3000\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--junit", dir.file("j.xml")});
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  EXPECT_NE(run.ft().out().find("line 3  key 6 3  ok"), std::string::npos) << run.ft().out();
  nlohmann::json tree = junit_tree(dir.file("j.xml"));
  ASSERT_FALSE(tree.is_null());
  ASSERT_EQ(tree["suites"].size(), 1u);
  const nlohmann::json& cases = tree["suites"][0]["cases"];
  ASSERT_EQ(cases.size(), 4u) << tree;
  EXPECT_EQ(cases[0]["properties"], nlohmann::json::array());
  EXPECT_EQ(cases[1]["properties"], nlohmann::json::array());
  EXPECT_EQ(cases[2]["attrib"]["name"], "line 5: measure channel \"Channel: {}\" 0..1023 ch");
  // Every property is text, the numbers included, and the limits read as in the sequence: 0..1023
  // gives "0" and "1023". 75 lies between them, so the outcome is pass.
  EXPECT_EQ(cases[2]["properties"],
            (nlohmann::json{{{"name", "channel"}, {"value", "75"}, {"low", "0"}, {"high", "1023"}, {"unit", "ch"},
                             {"outcome", "pass"}}}));
  // The same reading, 75, lies below 2000.5 and fails. A measurement written without a unit has an
  // empty one, not a missing key.
  EXPECT_EQ(cases[3]["properties"],
            (nlohmann::json{{{"name", "high"}, {"value", "75"}, {"low", "2000.5"}, {"high", "3000"}, {"unit", ""},
                             {"outcome", "fail"}}}));
  // A value outside its limits is a failure of the test case, not an error.
  EXPECT_FALSE(cases[3]["failure"].is_null());
}

TEST(FtRunRecords, ProgressLinesAndJUnitTimesSayWhatTheyMean) {
  TempDir dir;
  // Three steps on two handsets make the 6 of the progress line. The last step expects an error
  // that does not come, so both handsets count as finished and as having failures.
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nexpect error 0x0D\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "2", "--junit", dir.file("j.xml")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(20000), 1) << ft.out() << ft.err();
  // Off a terminal, a line each time a handset finishes.
  EXPECT_NE(ft.out().find("Running on 2 handsets: 6/6 steps, 2 finished, 0 running, 2 with failures\n"),
            std::string::npos)
      << ft.out();
  EXPECT_NE(ft.out().find("Running on 2 handsets: "), std::string::npos);
  nlohmann::json tree = junit_tree(dir.file("j.xml"));
  ASSERT_FALSE(tree.is_null());
  // Times must have exactly three decimals and no exponent: 0.012 matches, 0.5 and 1e-05 do not.
  // regex_match tests the whole text, so a unit after the number would fail too.
  const std::regex fixed("[0-9]+\\.[0-9]{3}");
  for (const nlohmann::json& suite : tree["suites"]) {
    EXPECT_TRUE(std::regex_match(suite["attrib"]["time"].get<std::string>(), fixed)) << suite["attrib"]["time"];
    for (const nlohmann::json& c : suite["cases"]) {
      EXPECT_TRUE(std::regex_match(c["attrib"]["time"].get<std::string>(), fixed)) << c["attrib"]["time"];
    }
  }
}

}  // namespace
