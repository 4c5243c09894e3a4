// Environment variables as a test sets them, put back as they were when it
// goes out of scope.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class ScopedEnv {
 public:
  // Each name set to its value; nullptr: unset.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* was = getenv(name);
      saved_.push_back({name, was != nullptr, was != nullptr ? was : ""});
      put(name, value);
    }
  }
  ~ScopedEnv() {
    for (const Saved& s : saved_) put(s.name, s.set ? s.value.c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void put(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};
