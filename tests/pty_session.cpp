// The session every mode opens, on a real pty: whichever way it ends
// (the operator quits, the device goes away, an exception, an interrupted
// run) it leaves no listener, no descriptor and no lock behind, and the
// archive records how it ended.
#include <dirent.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "console_scripted.h"
#include "engine.h"
#include "events.h"
#include "ft.h"
#include "main_loop.h"
#include "port.h"
#include "pty_harness.h"
#include "run_console.h"
#include "sequence.h"
#include "session.h"
#include "sqlite_query.h"
#include "test_files.h"

namespace {

// Opens sessions inside the test process itself and compares its state before and after. A case
// counts the open descriptors, lets the session live in an inner block, ends it in one of four
// ways, and checks the listeners, the global port pointer, the descriptors and the archive once
// the destructor has run. The second test does the same for a session whose port never opens.
int open_descriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  // The count includes the directory's own descriptor and the two dot entries. That excess is the
  // same in each call, so only differences between two counts mean anything.
  closedir(dir);
  return n;
}

// Throws from inside the loop, as a listener can when something breaks.
struct ThrowOnSend : EventListener {
  void on_event(const Event& event) override {
    if (event.kind == EventKind::FrameSent) throw std::runtime_error("broken");
  }
};

enum class Ending { Quit, DeviceLost, Exception, Interrupted };

struct Case {
  const char* name;
  Ending ending;
  const char* outcome;  // as the archive records it
};

const Case kCases[] = {
    {"the operator's input ends", Ending::Quit, "ended"},
    {"the device goes away", Ending::DeviceLost, "device lost"},
    {"an exception leaves the loop", Ending::Exception, "unfinished"},
    {"a run is interrupted", Ending::Interrupted, "interrupted"},
};

TEST(Session, EveryWayOutLeavesNoListenerDescriptorOrLock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Listeners and com_ptr belong to the whole process, so each case starts from a clean state.
    reset_globals();
    TempDir dir;
    PtyDevice device;
    // Taken once the pty exists and before the session does, so that a difference later on comes
    // from the session.
    int descriptors = open_descriptors();
    {
      SessionConfig config;
      config.device = device.slave_path();
      config.log_path = dir.file("session.log");
      config.db = dir.file("results.db");
      config.kind = c.ending == Ending::Interrupted ? "run" : "session";
      ScriptedConsole console(c.ending == Ending::DeviceLost ? "" : "1");
      RunConsole run_console;
      // The casts give both branches the common base type, which the conditional operator needs
      // for two unrelated pointer types.
      Session session(config, c.ending == Ending::Interrupted ? static_cast<ConsoleBackend*>(&run_console)
                                                              : static_cast<ConsoleBackend*>(&console));
      SessionFault fault = SessionFault::None;
      std::string error;
      ASSERT_TRUE(session.open(&fault, &error)) << error;
      EXPECT_GT(event_listener_count(), 0u);
      EXPECT_NE(com_ptr, nullptr);
      switch (c.ending) {
        case Ending::Quit:
          EXPECT_EQ(run_main_loop(&session.answer()), 0);
          session.close("ended");
          break;
        case Ending::DeviceLost: {
          int with_master = open_descriptors();
          device.close_master();
          // Closing the master lowers the count for a reason that is not the session's, so the
          // baseline drops with it: if the count goes from 13 to 12, a baseline of 10 becomes 9.
          descriptors -= with_master - open_descriptors();  // the test's own, not the session's
          EXPECT_EQ(run_main_loop(&session.answer()), 1);
          session.close("device lost");
          break;
        }
        case Ending::Exception: {
          ThrowOnSend thrower;
          // Declared after the thrower, so it is destroyed first and the thrower outlives its
          // registration. The scripted "1" sends a frame, which sets off the throw.
          ScopedListener listening(&thrower);
          EXPECT_THROW(run_main_loop(&session.answer()), std::runtime_error);
          break;  // the session is closed by its destructor
        }
        case Ending::Interrupted: {
          RunSetup setup;
          std::string why;
          ASSERT_TRUE(read_sequence("key 1\n", &setup.sequence, &why)) << why;
          nlohmann::json report;
          // Raised before the run starts, so the test needs no second thread or timing. The reset
          // after the run keeps the request from reaching a later one.
          run_interrupt();
          EXPECT_EQ(run_sequence(session, run_console, setup, &report), RUN_INTERRUPTED);
          run_interrupt_reset();
          // The archive gets the outcome from the run's own report, so the check below also covers
          // that the report says "interrupted".
          session.close(report["outcome"].get<std::string>());
          break;
        }
      }
    }
    // The session's block has ended here, so its destructor has run in each case, including the
    // exception case, where nothing called close.
    EXPECT_EQ(event_listener_count(), 0u);
    EXPECT_EQ(com_ptr, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);
    // Nothing holds the device (one that is still there): it opens exclusively again.
    std::string error;
    if (c.ending != Ending::DeviceLost) {
      EXPECT_NE(port_open_device(device.slave_path(), 19200, &error), nullptr) << error;
    }
    // Each case has its own database, so exactly one row may match. It needs an end time even for
    // "unfinished", the outcome of a session that was never closed by name.
    EXPECT_EQ(archive_count(dir.file("results.db"),
                            std::string("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL AND outcome = '") +
                                c.outcome + "'"),
              1);
  }
}

TEST(Session, APortThatCannotBeOpenedGivesTheConsoleBackAndKeepsTheArchiveForTheOutcome) {
  reset_globals();
  TempDir dir;
  SessionConfig config;
  config.device = dir.file("no-such-device");
  config.db = dir.file("results.db");
  // Declared outside the block so that the console outlives the session that uses it.
  ScriptedConsole console;
  {
    Session session(config, &console);
    SessionFault fault = SessionFault::None;
    std::string error;
    EXPECT_FALSE(session.open(&fault, &error));
    EXPECT_EQ(fault, SessionFault::Port);
    EXPECT_EQ(error, "cannot open " + dir.file("no-such-device") + ": No such file or directory");
    // A failed open still leaves the archive usable, which lets the close below record "no device"
    // as the outcome.
    EXPECT_NE(session.archive(), nullptr);
    session.close("no device");
  }
  EXPECT_EQ(event_listener_count(), 0u);
  EXPECT_EQ(archive_count(dir.file("results.db"), "SELECT COUNT(*) FROM sessions WHERE outcome = 'no device'"), 1);
}

}  // namespace
