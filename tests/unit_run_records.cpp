// The logic under a run's records: each device's short name, no two alike,
// and the order in which the statuses of many handsets make the run's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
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

}  // namespace
