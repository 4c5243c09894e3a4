// Unit-test fixture: a scripted console and an in-memory port installed as
// the program's console and com_ptr, with every global reset.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_scripted.h"
#include "port_memory.h"

class FtTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bytes of a string literal such as "02 0F 01 01 EC".
  static std::vector<UINT8> hex(const std::string& text);
  // A downlink frame for command with data and error, checksum computed.
  static std::vector<UINT8> downlink(UINT8 command, const std::vector<UINT8>& data, UINT8 error = 0);

  ScriptedConsole console;
  MemoryPort port;
};
