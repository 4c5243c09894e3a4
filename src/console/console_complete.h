// File name completion for the file name prompts.
#pragma once

#include <string>
#include <vector>

struct FileCompletion {
  std::string addition;              // what the typed name can be extended by ("" for nothing)
  std::vector<std::string> choices;  // the names that match, sorted; a directory ends in '/'
};

// Completes `typed` (a path, relative to the current directory or absolute)
// as far as the names in its directory agree: a single match that is a
// directory gets '/', a single file nothing after it. Names starting with
// '.' match only when the typed part does. The addition stops at a whole
// character: never inside one, and never at a control character or a byte
// that is not UTF-8.
FileCompletion complete_file_name(const std::string& typed);
