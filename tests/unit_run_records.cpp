// The logic under a run's records: each device's short name, no two alike,
// the order in which the statuses of many handsets make the run's, and a
// command's name and an answer's decoded text as the report gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "ft.h"
#include "report.h"
#include "run_paths.h"

namespace {

TEST(RunRecords, EveryDeviceHasAShortNameOfItsOwn) {
  struct Row {
    const char* name;
    std::vector<std::string> devices;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"names as they were", {"/dev/pts/5", "/dev/ttyUSB0"}, {"pts5", "ttyUSB0"}},
      {"a slash dropped makes a name another has", {"c1/h", "c1h"}, {"c1h", "c1h-2"}},
      {"a numbered name that a later device has as it is", {"c1/h", "c1h", "c1h-2"}, {"c1h", "c1h-3", "c1h-2"}},
      {"three alike", {"a/b", "ab", "/dev/a/b"}, {"ab", "ab-2", "ab-3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(distinct_short_names(row.devices), row.names);
  }
}

TEST(RunRecords, TheWorstStatusOfManyHandsets) {
  // From the worst down: an interrupt, a device fault, a usage error, a
  // failed step (and any other status), a record not written, a pass.
  const int order[] = {RUN_INTERRUPTED, RUN_DEVICE, RUN_USAGE, RUN_FAILED, RUN_UNRECORDED, RUN_PASSED};
  for (std::size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
    for (std::size_t j = i; j < sizeof order / sizeof order[0]; ++j) {
      EXPECT_EQ(worse_status(order[i], order[j]), order[i]) << order[i] << " against " << order[j];
      EXPECT_EQ(worse_status(order[j], order[i]), order[i]) << order[j] << " against " << order[i];
    }
  }
  EXPECT_EQ(worse_status(RUN_UNRECORDED, 127), 127);
  EXPECT_EQ(worse_status(127, RUN_DEVICE), RUN_DEVICE);
}

TEST(RunRecords, TheDecodedAnswerIsEachBlockWithoutItsHeaderAndClosingLine) {
  struct Row {
    const char* name;
    std::string screen;
    std::string decoded;
  };
  const std::string h = DOWNLINK_HEADER;
  const Row rows[] = {
      {"nothing", "", ""},
      {"one block", h + "COMMAND: Verify handset present\nCommand OK\n\n", "COMMAND: Verify handset present\nCommand OK\n"},
      {"two blocks, a blank line inside the first",
       h + "COMMAND: Read IMEI data\nIMEI: 1\n\nTAC: 2\nCommand OK\n\n" + h + "COMMAND: X\nCommand OK\n\n",
       "COMMAND: Read IMEI data\nIMEI: 1\n\nTAC: 2\nCommand OK\nCOMMAND: X\nCommand OK\n"},
      {"a block cut at a line end, and the count of what was not kept",
       h + "COMMAND: X\nline\n-- 99 more bytes of answers not kept --\n",
       "COMMAND: X\nline\n-- 99 more bytes of answers not kept --\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decoded_answer(row.screen), row.decoded);
  }
}

TEST(RunRecords, ACommandsNameIsTheFirstLineOfItsDescription) {
  EXPECT_EQ(command_name(0x33), "Power off handset");
  EXPECT_EQ(command_name(0x01), "Verify handset present");
  EXPECT_EQ(command_name(0x5B), "unknown command");
  EXPECT_EQ(command_name(-1), "unknown command");
}

}  // namespace
