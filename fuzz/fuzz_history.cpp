// The line history with any history file: it is loaded (and compacted when
// due), lines are added and recalled, and it is read again from what it left.
// Input: one byte that sizes the file (0xFF: the contents behind a line of
// filler that takes the file 4 KiB past the bound, so that the file is read
// from its tail, from inside a record; any other: the contents alone), then
// the operations, one per line, a 0x00, then the file's
// contents. An operation's first byte picks what it does and, when the rest
// holds no tab, the prompt it is for; the rest is the line (or KEY<TAB>LINE).
//
// Checked: every recalled line is one a prompt can hold (not empty, at most
// kLongestLine bytes, no control character, not a repeat of the one before),
// no prompt keeps more than kKeptPerKey; and the history read again from the
// file it left recalls exactly the same lines, whenever that file is within
// the bound (beyond it, only its tail is read, by design).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "console_history.h"
#include "support.h"

namespace {

const char* const kKeys[] = {"file names", "prompt Enter channel number: ", "prompt Enter date and time:", "prompt "};

std::string g_dir;

const std::string& history_path() {
  static const std::string path = g_dir + "/ft/history";
  return path;
}

void check_recall(const LineHistory& history, const std::string& key) {
  const std::vector<std::string>& lines = history.lines(key);
  FUZZ_CHECK(lines.size() <= LineHistory::kKeptPerKey);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(!line.empty() && line.size() <= LineHistory::kLongestLine);
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (i > 0) FUZZ_CHECK(line != lines[i - 1]);
  }
}

void check_reread(const LineHistory& history, const std::set<std::string>& keys) {
  struct stat st {};
  if (stat(history_path().c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) > LineHistory::kLargestFile) return;
  LineHistory again(history_path());
  for (const std::string& key : keys) FUZZ_CHECK(again.lines(key) == history.lines(key));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ft-fuzz-history-XXXXXX";
  if (mkdtemp(dir) != nullptr) g_dir = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || g_dir.empty()) return 0;
  std::string operations, contents;
  split_input(data + 1, size - 1, &operations, &contents);
  std::string filler;
  if (data[0] == 0xFF) filler.assign(LineHistory::kLargestFile + 4096 - std::min<std::size_t>(contents.size(), 4096), 'x');

  mkdir((g_dir + "/ft").c_str(), 0700);
  std::remove((history_path() + ".new").c_str());
  std::FILE* f = std::fopen(history_path().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(filler.data(), 1, filler.size(), f);
  std::fwrite(contents.data(), 1, contents.size(), f);
  std::fclose(f);

  std::set<std::string> keys(std::begin(kKeys), std::end(kKeys));
  {
    LineHistory history(history_path());
    FUZZ_CHECK(history.notice().empty());  // a regular file of ours
    std::size_t start = 0;
    while (start <= operations.size()) {
      std::size_t end = operations.find('\n', start);
      if (end == std::string::npos) end = operations.size();
      std::string op = operations.substr(start, end - start);
      start = end + 1;
      if (op.empty()) continue;
      unsigned pick = static_cast<unsigned char>(op[0]);
      std::string rest = op.substr(1);
      std::size_t tab = rest.find('\t');
      std::string key = tab != std::string::npos ? rest.substr(0, tab) : kKeys[(pick / 3) % 4];
      std::string line = tab != std::string::npos ? rest.substr(tab + 1) : rest;
      keys.insert(key);
      switch (pick % 3) {
        case 0: history.add(key, line); break;
        case 1: check_recall(history, key); break;
        default: check_reread(history, keys); break;
      }
    }
    for (const std::string& key : keys) check_recall(history, key);
    check_reread(history, keys);
  }
  std::remove(history_path().c_str());
  return 0;
}
