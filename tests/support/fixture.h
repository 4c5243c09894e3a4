// Unit-test fixture: a scripted console and an in-memory port installed as
// the program's console and com_ptr, with every global reset. Frames and hex
// text come from frames.h: uplink_frame, downlink_frame, hex_bytes, hex_text.
#pragma once

#include <gtest/gtest.h>

#include "console_scripted.h"
#include "frames.h"
#include "port_memory.h"

class FtTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ScriptedConsole console;
  MemoryPort port;
};
