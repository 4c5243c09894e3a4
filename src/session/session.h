// One session: everything a mode of ft opens to talk to one handset, and
// undoes again whichever way it ends.
//
// How it works: open() takes the steps in this order, each only when the
// configuration asks for it, and stops at the first that fails:
//   1. the simulated handset (ft-sim on a fresh pty, for ft --simulate)
//   2. the results archive's recorder (a store that cannot be opened is
//      told on stderr and the session goes on without it; records_lost()
//      says so at the end)
//   3. the session log: a file, or a terminal chosen for it (the serial
//      device, this program's terminal and any other character device that
//      is no terminal are refused, before the port is touched); a line it
//      loses later is told once: on the terminal's screen, or on stderr
//      under a scripted console
//   4. the console: the operator's terminal, or the scripted backend a run
//      plays the operator through
//   5. the port, held exclusively, at the starting rate; with auto_rate the
//      handset's rate is then found by asking at each rate in turn
//   6. the operator's line history, and the wait for answers
// Every listener the session registers (archive, log, answer wait) is
// removed when it closes. close() undoes the
// steps in reverse: the port released and com_ptr cleared, the terminal's
// settings restored, the archive's session ended with its outcome, the log
// closed, the simulated handset ended. The destructor closes a session that
// is still open, so an exception or an early return leaves nothing behind.
//
// A fault in steps 4 and 5 gives the console back at once (the terminal is
// restored before the caller says why on stderr) and leaves the archive and
// the log open, so the caller can record the outcome before it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answer_wait.h"
#include "events.h"

class ArchiveRecorder;
class ConsoleBackend;
class LineHistory;
class PORT;
class SessionLog;
class Simulator;
class TerminalConsole;

struct SessionConfig {
  std::string kind = "session";  // the archive's kind of session: "session" (the console) or "run"
  std::string device;            // the path to open; "" for COM<port_number + 1>
  int port_number = 1;           // 0 .. 3
  long rate = 19200;             // the starting rate
  bool auto_rate = false;        // find the handset's rate once the port is open
  bool simulate = false;         // start the simulated handset and open its pty
  bool simulated = false;        // the device is a simulated handset already started
  const char* argv0 = nullptr;   // where ft was started from (ft-sim is found beside it)
  std::string log_path;          // "" for no log
  std::string db;                // the archive (else $FT_DB, else the default file)
  bool no_db = false;            // no archive
  bool show_opening = false;     // "Opening COM2" / "Opening PATH" on the console first
  bool history = false;          // the operator's line history file
  bool reconnect = false;        // a lost device is waited for (on a terminal, not a simulated one)
  long answer_timeout_ms = 3000;
  AnswerWait::Policy answer_policy = AnswerWait::Policy::AnyReply;
};

enum class SessionFault { None, Simulator, Log, Port, Rate };

class Session {
 public:
  // `scripted`: the console backend to use (the caller keeps it alive);
  // nullptr for the operator's terminal.
  explicit Session(SessionConfig config, ConsoleBackend* scripted = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False with the failed step in *fault and the operator's message (to
  // follow "ft: ") in *error.
  bool open(SessionFault* fault, std::string* error);
  // Undoes everything; the archive's session ends with `outcome`. Once only;
  // the destructor calls it with "unfinished" otherwise.
  void close(const std::string& outcome);

  // The path the port was (or would have been) opened at.
  const std::string& device_path() const { return device_path_; }
  const SessionConfig& config() const { return config_; }
  SessionLog* log();                        // nullptr without a log
  // True once a line of the session log has been lost (and told).
  bool log_incomplete() const;
  ArchiveRecorder* archive() { return archive_.get(); }  // nullptr without an archive
  // After close(): true when an archive was asked for and did not keep
  // every record of the session (it could not be opened, or a write was
  // lost); what went wrong has been said on stderr.
  bool records_lost() const { return records_lost_; }
  AnswerWait& answer() { return answer_; }
  PORT* port() { return port_.get(); }
  // What the loop calls when the device has gone away: true once it is open
  // again. Empty when the session does not wait for it.
  std::function<bool()> device_return();

 private:
  void release_console();

  SessionConfig config_;
  ConsoleBackend* scripted_;
  std::string device_path_;
  std::unique_ptr<Simulator> simulator_;
  std::unique_ptr<ArchiveRecorder> archive_;
  std::unique_ptr<SessionLog> log_;
  std::unique_ptr<TerminalConsole> terminal_;
  ConsoleBackend* console_ = nullptr;  // the one in use: terminal_ or scripted_
  std::unique_ptr<PORT> port_;
  std::unique_ptr<LineHistory> history_;
  AnswerWait answer_;
  std::vector<std::unique_ptr<ScopedListener>> listening_;
  bool closed_ = false;
  bool records_lost_ = false;
};
