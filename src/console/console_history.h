// The lines typed at each prompt, kept for recall with Up and Down, and kept
// across sessions in a history file.
//
// How it works: a history is keyed by prompt (console.cpp makes the keys:
// one for every file name prompt, one per value prompt text). Each accepted
// line is added to its key in memory and appended at once to the file as one
// record "KEY<TAB>LINE\n", so a session that ends in any way keeps what it
// typed. The file is read when the history is made; when it has grown to
// several times what is kept, or past kLargestFile, it is rewritten with
// only the lines kept (through PATH.new, made afresh).
//
// What is held is bounded whatever the file holds: only the newest
// kLargestFile bytes of it are read, a record longer than a prompt's line
// and its key is passed over without being held, and at most kKeptKeys
// prompts (the ones typed at most recently) of kKeptPerKey lines each are
// kept.
//
// The file is opened without following a symbolic link and without waiting
// (a FIFO), and used only when it is a regular file of this user with no
// other hard link; any other is refused, neither read nor written, and
// notice() says so once. Without a file (path "", refused, or one that
// cannot be written) the history lives in memory only; a file that merely
// cannot be written does not trouble the operator.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

class LineHistory {
 public:
  explicit LineHistory(std::string path = "");
  LineHistory(const LineHistory&) = delete;
  LineHistory& operator=(const LineHistory&) = delete;

  // The lines typed at `key`, oldest first.
  const std::vector<std::string>& lines(const std::string& key) const;
  // Adds a line (not an empty one, nor a repeat of the newest, nor one too
  // long for any prompt).
  void add(const std::string& key, const std::string& line);
  // Once, the line for the operator when the history file was refused
  // ("-- History file PATH not used: it is a symbolic link --"); "" otherwise.
  std::string notice();

  static constexpr std::size_t kKeptPerKey = 100;
  static constexpr std::size_t kKeptKeys = 128;
  // The longest line of any prompt (a file name prompt takes one character
  // more than a name may have, so that a name too long can be told), and
  // the longest key (the prompt's row as the console keeps it).
  static constexpr std::size_t kLongestLine = 100;
  static constexpr std::size_t kLongestKey = 300;
  static constexpr std::size_t kLargestFile = std::size_t{1} << 20;

 private:
  // The prompts' lines; `place` is the prompt's place in order_.
  struct Kept {
    std::vector<std::string> lines;
    std::list<const std::string*>::iterator place;
  };
  bool keep(const std::string& key, const std::string& line);
  void load();
  void rewrite() const;
  bool append_record(const std::string& key, const std::string& line);
  void refuse(const std::string& reason);

  std::string path_;
  std::map<std::string, Kept> kept_;
  std::list<const std::string*> order_;  // the keys of kept_, the one typed at longest ago first
  std::string notice_;
};

// $XDG_STATE_HOME/ft/history, or ~/.local/state/ft/history when that is not
// set (or not absolute); "" when neither can be named.
std::string default_history_path();
