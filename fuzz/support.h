// Shared set-up for the fuzz targets: a scripted console and an in-memory
// port installed as the program's own, with the globals reset.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "console_scripted.h"
#include "port_memory.h"

struct FuzzWorld {
  FuzzWorld();
  ~FuzzWorld();
  ScriptedConsole console;
  MemoryPort port;
};

// Splits fuzz input at the first 0x00: before it, typed console input; after
// it, bytes from the handset (or file contents, for the file readers).
void split_input(const std::uint8_t* data, std::size_t size, std::string* typed, std::string* rest);

// A property the target checks: a failure aborts, which libFuzzer reports
// as a finding with the input that caused it.
#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)
