// The console of an unattended run: keys from the sequence's key steps,
// lines from its type queue, the screen kept as text for the step records
// and the log instead of being shown.
//
// Waiting for the handset, it sleeps in poll() on the port.
//
// A prompt that finds no queued line does not wait for a person: read_line
// throws PromptUnanswered, which ends the key (or the answer) being handled
// and fails the step. A key wanted when none is queued ends the console
// input as at the end of a script (ConsoleClosed).
#pragma once

#include <deque>
#include <exception>
#include <string>

#include "console.h"

struct PromptUnanswered : std::exception {
  explicit PromptUnanswered(std::string text) : prompt(std::move(text)) {}
  const char* what() const noexcept override { return "a prompt with no line queued"; }
  std::string prompt;  // the screen line the prompt stands on
};

class RunConsole : public ConsoleBackend {
 public:
  void push_key(char key) { keys_.push_back(key); }
  void push_line(const std::string& line) { lines_.push_back(line); }
  // A line for the very next prompt, ahead of those queued.
  void push_next_line(const std::string& line) { lines_.push_front(line); }
  std::size_t lines_queued() const { return lines_.size(); }
  // Forgets the keys and lines still queued (a run's cleanup starts afresh).
  void clear_input() {
    keys_.clear();
    lines_.clear();
  }

  // The text written since the last take.
  std::string take_screen();

  void write(const char* text, std::size_t length) override { screen_.append(text, length); }
  bool key_waiting() override { return !keys_.empty(); }
  int read_key() override;
  LineResult read_line(char* buffer, std::size_t capacity, const LineRequest& request) override;
  void clear_screen() override { screen_ += '\f'; }
  int cursor_row() override { return 2; }  // the downlink block draws over the row above
  void move_cursor(int, int) override {}
  // Sleeps until the port has bytes (drained into its buffer) or timeout_ms
  // has passed; a signal ends the sleep early.
  void wait_for_activity(int timeout_ms) override;
  void set_idle_source(IdleSource* source) override { idle_ = source; }

 private:
  std::deque<char> keys_;
  std::deque<std::string> lines_;
  std::string screen_;
  IdleSource* idle_ = nullptr;
};
