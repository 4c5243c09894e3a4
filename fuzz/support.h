// Shared set-up for the fuzz targets: a scripted console and an in-memory
// port installed as the program's own, with the globals reset.
#pragma once

#include <cstddef>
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
