// The lines typed at each prompt, kept for recall with Up and Down, and kept
// across sessions in a history file.
//
// How it works: a history is keyed by prompt (console.cpp makes the keys:
// one for every file name prompt, one per value prompt text). Each accepted
// line is added to its key in memory and appended at once to the file as one
// record "KEY<TAB>LINE\n", so a session that ends in any way keeps what it
// typed. The file is read when the history is made; when it has grown to
// several times what is kept, it is rewritten with only the lines kept.
// Without a file (path "", or one that cannot be written) the history lives
// in memory only, and the operator is not troubled about it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class LineHistory {
 public:
  explicit LineHistory(std::string path = "");

  // The lines typed at `key`, oldest first.
  const std::vector<std::string>& lines(const std::string& key) const;
  // Adds a line (not an empty one, nor a repeat of the newest).
  void add(const std::string& key, const std::string& line);

  static constexpr std::size_t kKeptPerKey = 100;

 private:
  bool keep(const std::string& key, const std::string& line);
  void load();
  void rewrite() const;
  bool append_record(const std::string& key, const std::string& line) const;

  std::string path_;
  std::map<std::string, std::vector<std::string>> lines_;
};

// $XDG_STATE_HOME/ft/history, or ~/.local/state/ft/history when that is not
// set (or not absolute); "" when neither can be named.
std::string default_history_path();
