// ft against the simulated handset: `ft --simulate` itself, the link rate,
// and each fault option of ft-sim as ft's receiver reports it on screen.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ft_session.h"
#include "sim_process.h"

namespace {

// Most steps end their list of fragments with this prompt, so the next key is typed only when ft
// has finished its output and is reading again.
const char kPrompt[] = "\nSelect command >> ";

// Screen text of an accepted command. Both lines sit in one fragment, so ok("Baud rate setup")
// matches only if "Command OK" follows the command line directly, with no error or data between.
std::string ok(const std::string& command) { return "COMMAND: " + command + "\nCommand OK\n"; }

// The ft-sim child of process `parent`, or -1.
pid_t simulator_child(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    // Names that are not numbers, such as "self", give 0 from atoi and are skipped.
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    // A process may end between readdir and this open. The text is then empty, has no closing
    // parenthesis and is passed over.
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat text reads "pid (name) state ppid ...". The name may itself hold parentheses or
    // spaces, so the fields are counted from the last ')'.
    std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos || text.find("(ft-sim)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    // The parent must match as well as the name, because other tests may be running an ft-sim of
    // their own at the same time.
    if (std::sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found = pid;
  }
  closedir(proc);
  return found;
}

// Whether the process is gone, or only a zombie waiting for its reaper.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close_paren = text.rfind(')');
  // In "1234 (ft-sim) Z 1" the state letter stands two places after the ')'. A zombie counts as
  // ended because its entry in /proc stays until its parent collects it.
  return close_paren != std::string::npos && text.size() > close_paren + 2 && text[close_paren + 2] == 'Z';
}

// Looks every 20 ms, so 3000 allows 150 looks and then the last one below, which covers an end
// during the final sleep.
bool ends_within(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ended(pid)) return true;
    sleep_ms(20);
  }
  return ended(pid);
}

std::string link_target(const std::string& path) {
  char buf[256] = {};
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty string.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(FtSimulate, StartsTheConsoleAgainstTheSimulatorAndEndsIt) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {"Main menu : 19200 baud\n", kPrompt}));
  ASSERT_TRUE(s.step("1", {ok("Verify handset present"), kPrompt}));

  // The child is looked up while ft still runs: once ft is gone the kernel gives the child another
  // parent and the search by parent would miss it.
  pid_t child = simulator_child(s.ft().pid());
  ASSERT_GT(child, 0);
  // It neither reads ft's keys nor writes on ft's screen.
  const std::string fds = "/proc/" + std::to_string(child) + "/fd/";
  EXPECT_EQ(link_target(fds + "0"), "/dev/null");
  EXPECT_EQ(link_target(fds + "1").rfind("pipe:", 0), 0u);
  // Two unreadable links would also compare equal as empty strings; the "pipe:" check above rules
  // that out.
  EXPECT_EQ(link_target(fds + "2"), link_target(fds + "1"));

  ASSERT_TRUE(s.step("0", {"Exit from Quendral factory test software interface\n"}));
  EXPECT_EQ(s.ft().wait_exit(), 0);
  EXPECT_TRUE(ends_within(child, 3000));
}

TEST(FtSimulate, SimulatorEndsWhenFtIsKilled) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  pid_t child = simulator_child(s.ft().pid());
  ASSERT_GT(child, 0);
  // SIGKILL cannot be caught, so ft gets no chance to stop its child. The simulator has to end
  // without ft's help.
  kill(s.ft().pid(), SIGKILL);
  // A death by signal is expected as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(s.ft().wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(ends_within(child, 3000));
}

TEST(FtSimulate, CtrlCEndsFtAndTheSimulator) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  pid_t child = simulator_child(s.ft().pid());
  ASSERT_GT(child, 0);
  s.ft().type("\x03");
  EXPECT_EQ(s.ft().wait_exit(), 128 + SIGINT);
  EXPECT_TRUE(ends_within(child, 3000));
  // ft must leave the terminal as it found it, also when Ctrl-C ends it.
  EXPECT_EQ(s.ft().terminal_settings(), s.ft().initial_settings());
}

TEST(FtSimulate, HandsetStartsAtFtsStartingRate) {
  FtSession s({"-b57600", "--simulate"});
  ASSERT_TRUE(s.step("", {"Main menu : 57600 baud\n", kPrompt}));
  // The banner shows only ft's own rate. A clean answer shows that the handset runs at 57600 too.
  ASSERT_TRUE(s.step("1", {ok("Verify handset present"), kPrompt}));
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

TEST(FtSimulate, MissingSimulatorIsReported) {
  TempDir dir;
  // ft looks for ft-sim beside itself, so a copy alone in a fresh directory is run in place of the
  // built program.
  const std::string copy = dir.file("ft");
  {
    std::ifstream in(FT_BINARY, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  // A file made by ofstream has no execute permission. The block above has closed it by now, which
  // matters because Linux refuses to run a file still open for writing.
  chmod(copy.c_str(), 0755);
  // PATH without any ft-sim (the rest of it stays, for a test wrapper).
  const char* path = getenv("PATH");
  // Copied at once, since the setenv below may invalidate the pointer from getenv.
  std::string saved = path != nullptr ? path : "";
  std::string without;
  std::istringstream dirs(saved);
  for (std::string d; std::getline(dirs, d, ':');) {
    // With "/a:/b" and an ft-sim in /b, this leaves "/a". Empty entries, which mean the current
    // directory, are dropped too.
    if (!d.empty() && access((d + "/ft-sim").c_str(), X_OK) != 0) without += (without.empty() ? "" : ":") + d;
  }
  // If no directory is left, PATH names one that does not exist, because an empty PATH could mean
  // the current directory.
  setenv("PATH", without.empty() ? dir.file("nowhere").c_str() : without.c_str(), 1);
  ChildProcess ft(copy, {"--simulate"}, StdIo::no_input());
  // Put back as soon as the child is started, so the tests that follow in this process see the
  // usual PATH.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(ft.wait_exit(10000), 1);
  EXPECT_EQ(ft.err(), "ft: cannot start the simulated handset: ft-sim not found beside ft or on PATH\n");
}

TEST(FtSimulate, BadSimulatorOptionIsReported) {
  setenv("FT_SIM_OPTIONS", "--delay soon", 1);
  ChildProcess ft(FT_BINARY, {"--simulate"}, StdIo::no_input());
  // The variable is needed only while the child starts; left set, it would reach the later tests.
  unsetenv("FT_SIM_OPTIONS");
  EXPECT_EQ(ft.wait_exit(10000), 1);
  // ft passes on the simulator's own message behind its prefix, and exits with 1.
  EXPECT_EQ(ft.err(), "ft: cannot start the simulated handset: ft-sim: invalid value 'soon' for --delay\n");
}

TEST(FtRate, ChangeTo115200ThenMoreTrafficThenBack) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));
  ASSERT_TRUE(s.step("3\r", {"Sending baud rate setup command to handset\n", ok("Baud rate setup"), kPrompt}));
  ASSERT_TRUE(s.step(":", {"Main menu : 115200 baud\n", kPrompt}));
  // Several rounds, so that a rate which only survives the first exchange is noticed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.step("1", {ok("Verify handset present"), kPrompt}));
  ASSERT_TRUE(s.step("6", {"RF command sub menu : 115200 baud\n", kPrompt}));
  ASSERT_TRUE(s.step("K", {"COMMAND: Return RF status\nRF mode: 0\nChannel: 62\n",
                           "EEPROM calibration data OK\n"
                           "Command OK\n",
                           kPrompt}));
  ASSERT_TRUE(s.step("0", {kPrompt}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));
  ASSERT_TRUE(s.step("0\r", {ok("Baud rate setup"), kPrompt}));
  ASSERT_TRUE(s.step(":", {"Main menu : 19200 baud\n", kPrompt}));
  ASSERT_TRUE(s.step("1", {ok("Verify handset present"), kPrompt}));
  // Searches the whole screen since the start, so an error that came between the expected
  // fragments is found as well.
  EXPECT_EQ(s.since(0).find("ERROR"), std::string::npos) << s.since(0);
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

TEST(FtRate, RefusedIndexKeepsTheRate) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));
  ASSERT_TRUE(s.step("7\r", {"COMMAND: Baud rate setup\nERROR: Invalid baud rate, rate byte must be 0-3\n", kPrompt}));
  ASSERT_TRUE(s.step(":", {"Main menu : 19200 baud\n", kPrompt}));
  // The banner alone would not show a handset that had changed rate; this answer needs both ends
  // still at 19200.
  ASSERT_TRUE(s.step("1", {ok("Verify handset present"), kPrompt}));
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

TEST(FtRate, HandsetAtAnotherRateIsGarbage) {
  SimProcess sim({"--rate", "38400"});
  FtSession s({"--device", sim.path()});
  ASSERT_TRUE(s.step("", {kPrompt}));
  // ft opened the line at 19200: the answer (to a garbled frame) is garbled too.
  ASSERT_TRUE(s.step("1", {"\n\nERROR: Received invalid header byte (0xfd)\n", kPrompt}));
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
  EXPECT_EQ(sim.stop(), 0);
}

// The options must be one option and its value, because the --simulate test joins exactly the
// first two strings.
struct FaultRow {
  std::vector<std::string> sim_options;
  std::vector<std::string> screen;  // after key '1' of the main menu
};

// The bad checksum 0x24 is the correct 0xDB with all bits inverted. Two stray bytes give two
// header errors before the answer is decoded as usual, and a delay of 300 ms is still within ft's
// patience.
const FaultRow kFaultRows[] = {
    {{"--error", "01=08"}, {"COMMAND: Verify handset present\nERROR: NVR write error\n", kPrompt}},
    {{"--bad-checksum", "01"}, {"\n\nERROR: Invalid data packet checksum (0x24)\n", kPrompt}},
    {{"--truncate", "01"},
     {"\n\nERROR: Timeout waiting for data from serial port\n(Parse state: 7 - Length: 0 - Remaining: 0)\n", kPrompt}},
    {{"--stray", "2"},
     {"\n\nERROR: Received invalid header byte (0xff)\n", "\n\nERROR: Received invalid header byte (0xff)\n",
      ok("Verify handset present"), kPrompt}},
    {{"--delay", "300"}, {ok("Verify handset present"), kPrompt}},
};

TEST(FtFaults, EachFaultOptionWithFtSimAsTheDevice) {
  for (const FaultRow& row : kFaultRows) {
    SCOPED_TRACE(row.sim_options[0]);
    SimProcess sim(row.sim_options);
    FtSession s({"--device", sim.path()});
    ASSERT_TRUE(s.step("", {kPrompt}));
    // EXPECT lets the loop go on to the remaining rows after a mismatch, and ft is still told to
    // exit below.
    EXPECT_TRUE(s.step("1", row.screen));
    s.ft().type("0");
    EXPECT_EQ(s.ft().wait_exit(), 0);
    EXPECT_EQ(sim.stop(), 0);
  }
}

TEST(FtFaults, EachFaultOptionThroughFtSimulate) {
  for (const FaultRow& row : kFaultRows) {
    SCOPED_TRACE(row.sim_options[0]);
    // The row becomes one string, such as "--error 01=08".
    FtSession s({"--simulate"}, row.sim_options[0] + " " + row.sim_options[1]);
    ASSERT_TRUE(s.step("", {kPrompt}));
    EXPECT_TRUE(s.step("1", row.screen));
    s.ft().type("0");
    EXPECT_EQ(s.ft().wait_exit(), 0);
  }
}

TEST(FtFaults, ForcedErrorOnTheFirstHalfAsksNoFileName) {
  FtSession s({"--simulate"}, "--error 03=09");
  ASSERT_TRUE(s.step("", {kPrompt}));
  // Taken before the key is typed, so the search below covers all output of the download.
  std::size_t mark = s.ft().mark();
  // The second half still comes, and has no file to go to.
  ASSERT_TRUE(
      s.step("2", {"COMMAND: Download calibration data\nERROR: NVR read error\n",
                   "COMMAND: Download Partial Cal Data\n"
                   "-- ERROR : No calibration file from the first half of this download: second half not saved --"
                   "\n\nCommand OK\n", kPrompt}));
  // The step has already seen the final prompt, so both halves are on screen when the missing file
  // name question is checked.
  EXPECT_EQ(s.since(mark).find("Enter filename"), std::string::npos);
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

}  // namespace
