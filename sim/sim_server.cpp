#include "sim_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "bytes.h"
#include "sim_pty.h"

namespace {

volatile sig_atomic_t g_ending_signal = 0;
sigset_t g_wait_mask;  // the mask to wait with: the ending signals let through

void on_ending_signal(int sig) { g_ending_signal = sig; }

long earliest(long a, long b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kHangUpRetryMs = 100;  // no far end: look again this often
// Output that nobody reads is dropped beyond this, as on a line with nobody
// at the far end (a keypad test left running must not grow without bound).
constexpr std::size_t kMaxPendingOutput = 256u << 10;
// A flood is topped up only when all earlier output is out, this much at a time.
constexpr std::size_t kFloodChunk = 64u << 10;

class TrafficLog {
 public:
  TrafficLog(std::FILE* file, long start_ms) : file_(file), start_ms_(start_ms) {}
  void bytes(char direction, const UINT8* data, std::size_t count) {
    if (file_ == nullptr || count == 0) return;
    stamp();
    std::fprintf(file_, "%c", direction);
    for (std::size_t i = 0; i < count; ++i) std::fprintf(file_, " %02X", data[i]);
    std::fprintf(file_, "\n");
    std::fflush(file_);
  }
  void rate(long rate) {
    if (file_ == nullptr) return;
    stamp();
    std::fprintf(file_, "= rate %ld\n", rate);
    std::fflush(file_);
  }

 private:
  void stamp() {
    long t = monotonic_ms() - start_ms_;
    std::fprintf(file_, "%6ld.%03ld ", t / 1000, t % 1000);
  }
  std::FILE* file_;
  long start_ms_;
};

// Writes what it can of `out` from `*at` on; the rest waits for POLLOUT.
void flush_output(int fd, std::vector<UINT8>& out, std::size_t* at) {
  while (*at < out.size()) {
    ssize_t n = ::write(fd, out.data() + *at, out.size() - *at);
    if (n > 0) {
      *at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (*at == out.size()) {
    out.clear();
    *at = 0;
  }
}

// Reads all that waits; false when the far end has hung up.
bool read_input(int fd, SimLink& link, TrafficLog& log) {
  UINT8 buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      log.bytes('<', buf, static_cast<std::size_t>(n));
      link.receive(buf, static_cast<std::size_t>(n), monotonic_ms(), line_rate(fd));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

void prepare_ending_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kEndingSignals) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&block, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  sigprocmask(SIG_BLOCK, &block, &g_wait_mask);
  for (int sig : kEndingSignals) sigdelset(&g_wait_mask, sig);
}

int serve_line(int fd, SimLink& link, std::FILE* log_file) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  TrafficLog log(log_file, monotonic_ms());
  std::vector<UINT8> out;
  std::size_t out_at = 0;
  bool hung_up = false;
  while (g_ending_signal == 0) {
    long now = monotonic_ms();
    link.wake(now);
    long rate_before = link.rate();
    std::vector<UINT8> due = link.transmit(now, line_rate(fd));
    log.bytes('>', due.data(), due.size());
    if (link.rate() != rate_before) log.rate(link.rate());
    if (out.size() - out_at + due.size() <= kMaxPendingOutput) out.insert(out.end(), due.begin(), due.end());
    if (out.empty()) {
      std::vector<UINT8> more = link.flood(now, line_rate(fd), kFloodChunk);
      log.bytes('>', more.data(), more.size());
      out.swap(more);
    }
    flush_output(fd, out, &out_at);

    long next = link.next_wakeup();
    if (out.empty()) next = earliest(next, link.flood_due());  // else POLLOUT wakes us
    long wait_ms = next < 0 ? -1 : (next > now ? next - now : 0);
    if (hung_up && (wait_ms < 0 || wait_ms > kHangUpRetryMs)) wait_ms = kHangUpRetryMs;
    timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    int r = ppoll(&p, hung_up ? 0 : 1, wait_ms < 0 ? nullptr : &ts, &g_wait_mask);
    hung_up = false;
    if (r <= 0) continue;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) hung_up = !read_input(fd, link, log);
    if ((p.revents & POLLOUT) != 0) flush_output(fd, out, &out_at);
  }
  return g_ending_signal;
}
