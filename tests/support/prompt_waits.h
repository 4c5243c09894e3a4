// The kinds of wait of the real ft on its terminal, against a device that
// the test plays: the keys that lead to each from the main menu, and how to
// get there.
#pragma once

#include <gtest/gtest.h>

#include "frames.h"
#include "pty_harness.h"

inline const char kPrompt[] = "Select command >> ";

// One kind of wait: the keys that lead there from the main menu, and what the
// device must answer first (for a writer, the response whose data it saves).
struct Wait {
  const char* name;
  const char* keys;
  bool download;  // the device answers the 0x03 request of key '2'
  const char* prompt;
};

inline const Wait kKey = {"key, in a sub-menu", "6", false, kPrompt};
inline const Wait kValue = {"typed value", "4", false, "3=115200): "};
inline const Wait kReaderName = {"reader's file name", "3", false, "Enter calibration data filename: "};
inline const Wait kWriterName = {"writer's file name", "2", true, "Enter filename for calibration data: "};
inline const Wait kImei = {"IMEI", "85", false, "Enter IMEI: "};

inline const Wait kPromptWaits[] = {kValue, kReaderName, kWriterName, kImei};
inline const Wait kAllWaits[] = {kKey, kValue, kReaderName, kWriterName, kImei};

// Plays the handset's part of a download: both requests arrive, and the first
// half comes back.
inline void answer_download(PtyDevice& dev) {
  EXPECT_EQ(hex_text(dev.read_bytes(10)), "02 0F 03 01 EA 02 0F 47 01 A6");
  Bytes half(244);
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<UINT8>((i * 37 + 11) & 0xFF);
  dev.write_bytes(downlink_frame(0x03, half));
}

// Brings ft, on a terminal or on pipes, to `wait`'s prompt.
inline ::testing::AssertionResult reach(ChildProcess& ft, PtyDevice& dev, const Wait& wait) {
  if (!ft.wait_for(kPrompt)) return ::testing::AssertionFailure() << "no main menu";
  std::size_t before = ft.mark();
  ft.type(wait.keys);
  if (wait.download) answer_download(dev);
  if (!ft.wait_for_after(before + 1, wait.prompt)) {
    return ::testing::AssertionFailure() << "no prompt '" << wait.prompt << "'";
  }
  return ::testing::AssertionSuccess();
}

