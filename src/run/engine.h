// One handset's unattended run: the sequence played through the console
// layer as an operator would, every answer checked, the record kept.
//
// How it works: the run plays the operator through its console (RunConsole)
// and listens to the events. A key step puts its keys into the console one
// by one, and the loop's turn (the one the operator's console calls) hands
// each to the menus; then the engine turns the loop until every frame the
// keys sent has been answered or the answer wait's time is up, which the
// session's AnswerWait keeps as it does for the console (each answer within
// the step's time-out of the one before). The answers are decoded by the
// downlink handler as on the operator's screen, and the block is kept as the
// step's decoded answer (and noted in the log), up to 64 KiB a step. An
// answer counts for the command it answers (AnswerWait matches them by
// code); one that comes after its command's time-out is noted as late and
// taken for nothing. A command the handset does not answer (power off:
// command_is_answered, protocol.h, as the console's wait asks too) is owed
// nothing, so a key step that sends only such commands ends when they are
// sent; `expect no-answer` then listens for its time and fails on anything
// that comes. The checking steps look at the last answer, the last save, or
// the block text; one with no command sent before it says so. A save or load
// that fails or is refused (FileFailed) fails the step it happens in, with
// the console's message as the reason. {date} and {time} are the run's start; {imei} and {serial}
// before identify fail their step, as does a variable whose set or measure
// has not run.
//
// The main steps run in order; a group's steps are run again from its first
// (in the menu its first attempt began in, after its on-retry steps) while
// one fails and retries are left, and a failed group counts as one failed
// step. After the main steps, however they ended, the cleanup steps run from
// the main menu, each whatever the one before did, unless the device has
// gone; a second interrupt ends them.
//
// A measure without limits on its line takes its variant's from the limits
// file: the variant of --variant, else the one whose tac holds the IMEI's
// prefix, chosen at each identify (a handset of no variant fails it); a
// measure before that fails. A value within the marginal band of a limit
// passes as marginal: its step line says so, and its measurement record.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "limits_file.h"
#include "sequence.h"

class RunConsole;
class Session;

struct RunSetup {
  std::string sequence_path;
  std::string sequence_sha256;
  Sequence sequence;
  bool has_limits = false;  // a limits file: the sequence's limits line or --limits
  LimitsFile limits;
  std::string variant;      // --variant NAME; "" to take the IMEI's at identify
  // A station's run: its fixture position, and which run of the same
  // handset this is (2 and more for a retest). The archive keeps both.
  std::string fixture;
  long attempt = 1;
};

// Exit statuses of a run.
constexpr int RUN_PASSED = 0;
constexpr int RUN_FAILED = 1;
constexpr int RUN_USAGE = 2;
constexpr int RUN_DEVICE = 3;
// Every handset passed, but a record of the run was not kept whole: a
// report or the JUnit file not written, a record that the archive did not
// keep, a line the session log lost.
constexpr int RUN_UNRECORDED = 4;
constexpr int RUN_INTERRUPTED = 130;

// The worse of two statuses, as a run on many handsets ends: an interrupt,
// then a device fault, then a usage error, then a failed step (and any
// other status), then a record not written, then a pass. A lost record
// turns only a pass into a failure; what the handsets did comes first.
inline int worse_status(int a, int b) {
  auto rank = [](int s) {
    if (s == RUN_INTERRUPTED) return 5;
    if (s == RUN_DEVICE) return 4;
    if (s == RUN_USAGE) return 3;
    if (s == RUN_UNRECORDED) return 1;
    return s == RUN_PASSED ? 0 : 2;
  };
  return rank(a) >= rank(b) ? a : b;
}

// Runs the sequence on the handset of `session`, open with `console` as its
// console, printing one line per step on standard output; fills the steps,
// the handset and the outcome of *report and returns the exit status.
int run_sequence(Session& session, RunConsole& console, const RunSetup& setup, nlohmann::json* report);

// Ends the run in progress at its next wait (from a signal handler): the
// first call its main steps, after which the cleanup runs; a second call
// the cleanup too.
void run_interrupt();
// The ask of a parent run that passes its own on (from a signal handler):
// the run is asked at least `count` times (1: its main steps end, 2: its
// cleanup too). Passed on again and again, it never counts more.
void run_interrupt_at_least(int count);
// How many times the run has been asked to end: 0, 1 or 2.
int run_interrupt_count();
bool run_interrupted();
// Clears the request, for another run in the same process.
void run_interrupt_reset();
// Makes the descriptor that becomes readable when run_interrupt() is
// called, so that a wait begun just after the run looked at the request
// still ends at once (a signal between the look and the poll would
// otherwise sleep the whole wait). Called once before the signals are
// caught; run_interrupt_fd() is -1 until then.
void run_interrupt_open();
int run_interrupt_fd();
// Empties that descriptor (the request itself stays until reset).
void run_interrupt_drain();
