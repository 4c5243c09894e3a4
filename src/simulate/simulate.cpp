// `ft --simulate`: ft-sim as a child on a fresh pseudo-terminal.
//
// The parent opens the pty master and hands it to the child as descriptor 3
// (`ft-sim --fd 3`). The child's stdin is /dev/null, so it never reads ft's
// keys; its stdout and stderr are a pipe, never ft's screen. On it the child
// announces the slave's path once it has set the line up, and only then is
// the path returned for ft to open; a child that cannot start says why on the
// same pipe. The pipe is closed once read: ft-sim writes nothing after that. The child runs
// in a session of its own (a Ctrl-C on ft's terminal is ft's alone) and ends
// when ft ends, also when ft is killed (the parent-death signal). It starts at
// the rate ft starts at, and FT_SIM_OPTIONS may add ft-sim options (faults
// for training, a traffic log); a run's handset may have options of its own
// (--simulate-options), read here as ft-sim reads them.
#include "simulate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "sim_options.h"

namespace {

constexpr int kSimulatorFd = 3;
constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 2000;

bool is_executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string own_directory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// ft-sim beside the running ft, else beside argv[0], else on PATH.
std::string find_simulator(const char* argv0) {
  std::string beside = own_directory();
  if (!beside.empty() && is_executable(beside + "/ft-sim")) return beside + "/ft-sim";
  std::string from_argv0 = argv0 != nullptr ? argv0 : "";
  std::size_t slash = from_argv0.rfind('/');
  if (slash != std::string::npos && is_executable(from_argv0.substr(0, slash) + "/ft-sim")) {
    return from_argv0.substr(0, slash) + "/ft-sim";
  }
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && is_executable(dir + "/ft-sim")) return dir + "/ft-sim";
  }
  return std::string();
}

// The words of `text`, split at white space.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::vector<std::string> simulator_arguments(const std::string& binary, long rate,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& own) {
  std::vector<std::string> args = {binary, "--fd", std::to_string(kSimulatorFd), "--rate", std::to_string(rate)};
  args.insert(args.end(), options.begin(), options.end());
  const char* extra = getenv("FT_SIM_OPTIONS");
  for (std::string& word : words_of(extra != nullptr ? extra : "")) args.push_back(word);
  args.insert(args.end(), own.begin(), own.end());
  return args;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_simulator(pid_t parent, int master, int announce, int devnull, char* const* argv) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);  // ft has already gone
  // Out of the way of 0..3 first, then into place.
  master = fcntl(master, F_DUPFD_CLOEXEC, 10);
  announce = fcntl(announce, F_DUPFD_CLOEXEC, 10);
  devnull = fcntl(devnull, F_DUPFD_CLOEXEC, 10);
  dup2(devnull, 0);
  dup2(announce, 1);
  dup2(announce, 2);
  dup2(master, kSimulatorFd);
  execv(argv[0], argv);
  const char msg[] = "ft-sim: cannot be run\n";
  ssize_t ignored = write(1, msg, sizeof msg - 1);
  (void)ignored;
  _exit(127);
}

// The child's first line: the slave's path, or a reason.
std::string read_announcement(int fd) {
  std::string line;
  long waited = 0;
  while (line.find('\n') == std::string::npos && waited < kStartTimeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    waited += 100;
    if (r <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t end = line.find('\n');
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

bool wait_child(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    timespec ts{0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  return false;
}

void end_child(pid_t pid) {
  kill(pid, SIGTERM);
  if (!wait_child(pid, kStopTimeoutMs)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

bool simulator_options(const std::string& text, std::vector<std::string>* words, std::string* error) {
  *words = words_of(text);
  std::vector<const char*> argv = {"ft-sim"};
  for (const std::string& word : *words) {
    std::string name = word.substr(0, word.find('='));
    if (name == "--fd" || name == "--help") {
      *error = name + " is not for a simulated handset that ft starts";
      return false;
    }
    argv.push_back(word.c_str());
  }
  SimOptions ignored;
  return parse_sim_options(static_cast<int>(argv.size()), argv.data(), &ignored, error);
}

std::string Simulator::start(const char* argv0, long rate, std::string* error,
                             const std::vector<std::string>& options) {
  if (!launch(argv0, rate, error, options)) return std::string();
  return await(error);
}

bool Simulator::launch(const char* argv0, long rate, std::string* error, const std::vector<std::string>& options,
                       const std::vector<std::string>& own) {
  stop();
  std::string binary = find_simulator(argv0);
  if (binary.empty()) {
    *error = "ft-sim not found beside ft or on PATH";
    return false;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = nullptr;
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  std::string slave = name;
  int pipe_fds[2];
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot start ft-sim: ") + std::strerror(errno);
    close(master);
    if (devnull >= 0) close(devnull);
    return false;
  }

  std::vector<std::string> args = simulator_arguments(binary, rate, options, own);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) exec_simulator(parent, master, pipe_fds[1], devnull, argv.data());
  int fork_errno = errno;
  close(master);
  close(devnull);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    *error = std::string("cannot start ft-sim: ") + std::strerror(fork_errno);
    return false;
  }
  child_ = pid;
  announce_fd_ = pipe_fds[0];
  slave_ = slave;
  binary_ = binary;
  return true;
}

std::string Simulator::await(std::string* error) {
  if (announce_fd_ < 0) {
    *error = "ft-sim was not started";
    return std::string();
  }
  std::string announced = read_announcement(announce_fd_);
  close(announce_fd_);
  announce_fd_ = -1;
  if (announced != slave_) {
    stop();
    *error = announced.empty() ? binary_ + " did not start" : announced;
    return std::string();
  }
  return slave_;
}

void Simulator::ask_to_stop() {
  if (child_ > 0) kill(child_, SIGTERM);
}

void Simulator::stop() {
  if (announce_fd_ >= 0) close(announce_fd_);
  announce_fd_ = -1;
  if (child_ <= 0) return;
  end_child(child_);
  child_ = -1;
}
