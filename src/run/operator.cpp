/*
 * Answers a run's pass/fail prompts and scan requests from one of three sources, chosen once by
 * the factory at the end: a file or pipe of answers, the terminal, or nobody. Each source turns
 * what it gets into a Reply, and where the answer is Absent it also puts the reason in *why. The
 * answers source tells the status channel of a question before it reads, then takes the next line
 * from a buffer that prompts and scans share, so answers must stand in the order the questions
 * come. Waits also watch the run's interrupt descriptor.
 */
#include "operator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "console_operator.h"
#include "engine.h"
#include "run_status.h"

namespace {

constexpr std::size_t kLongestAnswer = 4096;

// The status may be null, when the run has no one to report to; the line is then dropped.
void tell(RunStatus* status, const nlohmann::json& line) {
  if (status != nullptr) status->send(line);
}

// No one to ask: the run does not wait.
class NoOperator : public RunOperator {
 public:
  Reply prompt(const std::string&, std::string* why) override {
    *why = kWhy;
    return Reply::Absent;
  }
  Reply scan(const std::string&, const std::string&, int, const std::string&, std::string*, std::string* why) override {
    *why = kWhy;
    return Reply::Absent;
  }

 private:
  static constexpr const char* kWhy =
      "no operator to answer: the run is not on a terminal (give the answers with --answers FILE)";
};

// The answers of a file (or a pipe), one line each, read as they are asked for.
class AnswersOperator : public RunOperator {
 public:
  AnswersOperator(int fd, std::string path, RunStatus* status) : fd_(fd), path_(std::move(path)), status_(status) {}
  ~AnswersOperator() override { close(fd_); }
  // The object owns fd_ and closes it when destroyed; a copy would close the same descriptor
  // twice.
  AnswersOperator(const AnswersOperator&) = delete;
  AnswersOperator& operator=(const AnswersOperator&) = delete;

  Reply prompt(const std::string& text, std::string* why) override {
    tell(status_, {{"event", "prompt"}, {"text", text}});
    std::string line;
    Reply got = next_line(&line, why);
    if (got != Reply::Line) return got;
    // The match is exact: "Pass" or "pass " is used up as an answer and still gives Absent, with
    // the text quoted in the reason.
    if (line == "pass") return Reply::Pass;
    if (line == "fail") return Reply::Fail;
    *why = "answer " + std::to_string(taken_) + " of " + path_ + " (\"" + line + "\") is neither pass nor fail";
    return Reply::Absent;
  }
  Reply scan(const std::string& name, const std::string& pattern, int attempt, const std::string& note,
             std::string* line, std::string* why) override {
    tell(status_, {{"event", "scan"}, {"name", name}, {"pattern", pattern}, {"try", attempt}, {"note", note}});
    // The line goes back unchecked; the pattern is only passed on in the status event.
    return next_line(line, why);
  }

 private:
  Reply next_line(std::string* line, std::string* why) {
    for (;;) {
      // The buffer is searched before any read, since one read may bring several answers: after
      // "pass\nfail\n" the first call takes "pass" and leaves "fail\n" for the next.
      std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        ++taken_;
        return Reply::Line;
      }
      if (ended_) {
        if (!pending_.empty()) {  // a last line without its newline
          *line = pending_;
          pending_.clear();
          ++taken_;
          return Reply::Line;
        }
        *why = "no answer left in " + path_ + " (" + std::to_string(taken_) + " taken)";
        return Reply::Absent;
      }
      // Reached only while the buffer holds no newline, so input without one cannot grow it past
      // 4096 + 512 = 4608 bytes.
      if (pending_.size() > kLongestAnswer) {
        *why = "answer " + std::to_string(taken_ + 1) + " of " + path_ + " is longer than " +
               std::to_string(kLongestAnswer) + " bytes";
        return Reply::Absent;
      }
      if (run_interrupted()) return Reply::Interrupted;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {run_interrupt_fd(), POLLIN, 0}};
      // Waits without a time limit. The interrupt descriptor is left out while it is -1, before
      // run_interrupt_open().
      int n = poll(fds, run_interrupt_fd() >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      // Looked at again because the interrupt may be what ended the poll; the read below could
      // then block on a pipe with nothing in it.
      if (run_interrupted()) return Reply::Interrupted;
      char buf[512];
      ssize_t got = read(fd_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        *why = "cannot read " + path_ + ": " + std::strerror(errno);
        return Reply::Absent;
      }
      // End of file goes round once more, so that a last line without a newline is still handed
      // over.
      if (got == 0) ended_ = true;
      pending_.append(buf, static_cast<std::size_t>(got));
    }
  }

  int fd_;
  std::string path_;
  RunStatus* status_;
  std::string pending_;
  bool ended_ = false;
  int taken_ = 0;
};

// The operator at the terminal.
class TerminalOperator : public RunOperator {
 public:
  Reply prompt(const std::string& text, std::string* why) override {
    OperatorTerminal terminal(0, 1, run_interrupt_fd());
    return reply(terminal.ask(text), why);
  }
  Reply scan(const std::string& name, const std::string&, int attempt, const std::string& note, std::string* line,
             std::string* why) override {
    OperatorTerminal terminal(0, 1, run_interrupt_fd());
    std::string ask = note.empty() ? "" : note + "\n";
    // A second attempt for imei reads "Scan imei (try 2): ", below the note if there is one.
    ask += "Scan " + name + (attempt > 1 ? " (try " + std::to_string(attempt) + ")" : "") + ": ";
    return reply(terminal.read_line(ask, line), why);
  }

 private:
  static Reply reply(OperatorTerminal::Answer answer, std::string* why) {
    switch (answer) {
      case OperatorTerminal::Answer::Yes: return Reply::Pass;
      case OperatorTerminal::Answer::No: return Reply::Fail;
      case OperatorTerminal::Answer::Entered: return Reply::Line;
      case OperatorTerminal::Answer::Cancelled: return Reply::Cancelled;
      case OperatorTerminal::Answer::Woken: return Reply::Interrupted;
      case OperatorTerminal::Answer::Ended: break;
    }
    *why = "the terminal's input has ended";
    return Reply::Absent;
  }
};

}  // namespace

bool make_run_operator(const std::string& answers_path, RunStatus* status, std::unique_ptr<RunOperator>* made,
                       std::string* error) {
  if (!answers_path.empty()) {
    int fd = open(answers_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot read the answers " + con_shown(answers_path) + ": " + std::strerror(errno);
      return false;
    }
    *made = std::make_unique<AnswersOperator>(fd, con_shown(answers_path), status);
    return true;
  }
  // Having no terminal is not an error here: the run starts, and a question it asks is answered
  // Absent.
  if (OperatorTerminal::available(0, 1)) {
    *made = std::make_unique<TerminalOperator>();
  } else {
    *made = std::make_unique<NoOperator>();
  }
  return true;
}
