#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_command.h"
#include "bytes.h"
#include "console.h"
#include "console_history.h"
#include "console_terminal.h"
#include "menu_keys.h"
#include "port.h"
#include "rate_probe.h"
#include "reconnect.h"
#include "session_log.h"
#include "simulate.h"

namespace {

// A log goes to a file, or to a terminal the operator chose to watch it on:
// never down the serial line (`device`, by any of its names: the device
// number tells), onto this program's own terminal, whose screen is the
// console's, or into a device that is no terminal. Only a character device
// that is none of the first two is opened to see whether it is a terminal;
// a path that is not a character device is left to the log's own open.
bool log_may_go_to(const std::string& log, const std::string& device, std::string* why) {
  struct stat target {};
  if (stat(log.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return true;
  const std::string named = "--log " + con_shown(log);
  struct stat line {};
  if (stat(device.c_str(), &line) == 0 && S_ISCHR(line.st_mode) && line.st_rdev == target.st_rdev) {
    *why = named + " is the serial device itself";
    return false;
  }
  if (names_own_terminal(log.c_str())) {
    *why = named + " is this program's own terminal";
    return false;
  }
  int fd = ::open(log.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // the log's open says why
  bool terminal = isatty(fd) != 0;
  ::close(fd);
  if (!terminal) *why = named + " is a character device, not a file or a terminal";
  return terminal;
}

// Finds the handset's rate on `port` (opened at `path`) by asking with the
// main menu's verify command; the line then runs at it, and the change is
// announced once. False with the operator's message in *error when no rate answered.
bool find_handset_rate(PORT* port, const std::string& path, std::string* error) {
  long found = probe_rate(port, kVerifyRow.first_command());
  if (found == 0) {
    *error = "no answer from the handset on " + path + " at 19200, 38400, 57600 or 115200 baud";
    return false;
  }
  // The probe left the port at the rate found; the link makes it the rate in
  // force and announces it.
  if (!link_switch_rate(port, found)) {
    *error = "cannot keep " + path + " at " + std::to_string(found) + " baud: " + port_last_error(port);
    return false;
  }
  return true;
}

}  // namespace

Session::Session(SessionConfig config, ConsoleBackend* scripted)
    : config_(std::move(config)),
      scripted_(scripted),
      device_path_(config_.device.empty() ? port_device_path(config_.port_number) : config_.device),
      answer_(config_.answer_timeout_ms, config_.answer_policy) {}

Session::~Session() { close("unfinished"); }

SessionLog* Session::log() { return log_ && log_->is_open() ? log_.get() : nullptr; }

bool Session::log_incomplete() const { return log_ && log_->incomplete_from() != 0; }

bool Session::open(SessionFault* fault, std::string* error) {
  *fault = SessionFault::None;
  link_start_rate(config_.rate);  // the rate every banner shows from now
  auto fail = [&](SessionFault what, std::string why) {
    *fault = what;
    *error = std::move(why);
    return false;
  };
  // The simulated handset starts at the rate the session starts at.
  if (config_.simulate) {
    simulator_ = std::make_unique<Simulator>();
    std::string why;
    config_.device = simulator_->start(config_.argv0, config_.rate, &why);
    if (config_.device.empty()) return fail(SessionFault::Simulator, "cannot start the simulated handset: " + why);
    device_path_ = config_.device;
  }

  SessionInfo info;
  info.kind = config_.kind;
  info.device = device_path_;
  info.ft_version = FT_VERSION;
  info.rate = config_.rate;
  info.simulated = config_.simulate || config_.simulated;
  ArchiveOptions where;
  where.db = config_.db;
  where.no_db = config_.no_db;
  std::string archive_error;
  archive_ = start_archive(
      where, info, [](const std::string& text) { con_error("%s\n", text.c_str()); }, &archive_error);
  if (!archive_error.empty()) {
    con_error("ft: no archive: %s\n", archive_error.c_str());
    records_lost_ = true;
  }
  if (archive_) listening_.push_back(std::make_unique<ScopedListener>(archive_.get()));

  // The log is opened before the port, so that a log that cannot be written
  // never holds the device.
  if (!config_.log_path.empty()) {
    std::string refused;
    if (!log_may_go_to(config_.log_path, device_path_, &refused)) return fail(SessionFault::Log, refused);
    SessionLogHeader header;
    header.version = FT_VERSION;
    header.device = device_path_;
    header.rate = config_.rate;
    log_ = std::make_unique<SessionLog>();
    log_->name_as(con_shown(config_.log_path));
    log_->set_write_stall_ms(write_stall_from_environment());
    // A lost line is told once: on the operator's screen, or for a run
    // (whose screen nobody sees) on stderr.
    log_->on_incomplete([this](const std::string& what) {
      if (scripted_ == nullptr) {
        con_printf("\n\nERROR: The %s\n", what.c_str());
      } else {
        con_error("ft: the %s\n", what.c_str());
      }
    });
    std::string why;
    if (!log_->open(config_.log_path, header, &why)) return fail(SessionFault::Log, why);
    listening_.push_back(std::make_unique<ScopedListener>(log_.get()));
  }

  if (scripted_ != nullptr) {
    console_ = scripted_;
  } else {
    terminal_ = std::make_unique<TerminalConsole>();
    console_ = terminal_.get();
  }
  console_use(console_);
  if (config_.show_opening) {
    if (config_.device.empty()) {
      con_printf("Opening COM%d\n", config_.port_number + 1);
    } else {
      con_printf("Opening %s\n", config_.device.c_str());
    }
  }

  std::string why;
  port_ = port_open_device(device_path_, config_.rate, &why);
  if (!port_) {
    release_console();
    return fail(SessionFault::Port, "cannot open " + why);
  }
  if (config_.auto_rate && !find_handset_rate(port_.get(), device_path_, &why)) {
    release_console();
    return fail(SessionFault::Rate, why);
  }
  com_ptr = port_.get();
  console_->set_idle_source(com_ptr);
  if (config_.history) {
    history_ = std::make_unique<LineHistory>(default_history_path());
    console_use_history(history_.get());
  }
  listening_.push_back(std::make_unique<ScopedListener>(&answer_));
  return true;
}

std::function<bool()> Session::device_return() {
  // Waited for only on a terminal, where an operator can end the wait; a
  // simulated handset that has ended does not come back.
  if (!config_.reconnect || terminal_ == nullptr || !terminal_->interactive() || simulator_ != nullptr) return {};
  return DeviceReturn(*terminal_, port_, device_path_);
}

void Session::release_console() {
  if (console_ == nullptr) return;
  if (history_) console_use_history(nullptr);
  console_->set_idle_source(nullptr);
  if (terminal_) terminal_->restore();
  console_use(nullptr);
  console_ = nullptr;
}

void Session::close(const std::string& outcome) {
  if (closed_) return;
  closed_ = true;
  listening_.clear();
  release_console();
  if (port_) port_close(port_.get());
  if (com_ptr == port_.get()) com_ptr = nullptr;
  port_.reset();
  history_.reset();
  terminal_.reset();
  if (archive_) {
    archive_->finish(outcome);
    if (archive_->lost()) records_lost_ = true;
  }
  archive_.reset();
  if (log_) log_->close();
  log_.reset();
  simulator_.reset();
}
