// The recorder: the archive's event listener. Turns what happens on the line
// and in the files into records and hands them to a writer thread that
// stores them, so that the console never waits for the database.
//
// How it works: on_event runs on the console's thread. It numbers the
// records of the session, follows the handset's identity from the IMEI and
// serial number answers (a new IMEI starts a new handset), reads a saved or
// loaded file's bytes at once (a file saved again before the next key or line
// is the same file, grown), and queues the records.
//
// A file read for loading is not yet in the handset: it is recorded as
// "unconfirmed" at once and settled by the handset's answers to the store
// commands sent from it (the two calibration halves, or the one store
// command of the other kinds), answered in the order they went:
//   loaded       every one answered without error (a calibration: both
//                halves, items 15 and 16)
//   updated      a calibration file of which only some items went and were
//                taken (a partial update): the handset holds those items
//   refused      the handset answered one of them with an error
//   unconfirmed  one could not be sent, or the answers never came (the
//                session ended, the device went away)
//   read         nothing was sent from it before the next key, file or the
//                end (a run's `expect file` reading a save back)
// Only "saved" and "loaded" files are what the handset holds (--restore).
//
// The writer thread takes whatever is queued as one batch and writes it,
// then lets the next batch gather for a moment; it is woken only when it
// sleeps idle. finish() ends the
// session, stores what is left and stops the thread. A server lost, or
// records that could not be kept at all, are told once each to `notify`, on
// the writer's thread: it must do no more than write to stderr (con_error).
//
// A run (src/run) records its measurements and outcome through
// record_measurement() and its session's end (finish()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "result_store.h"

// One value a run measured, the limits it was held to and what came of it
// ("pass", "marginal" or "fail").
struct Measurement {
  std::string name;
  double value = 0;
  double low = 0;
  double high = 0;
  std::string unit;
  std::string outcome;
  double marginal = 0;      // the marginal band applied, 0 for none
  std::string limits_from;  // "line" or "file"; "" when not known
};

// What a run plays: its sequence and limits, as its record keeps them.
struct RunRecord {
  std::string sequence_path;
  std::string sequence_sha256;
  std::string sequence_name;  // the sequence's header, "" when it has none
  std::string sequence_version;
  long steps = 0;  // the sequence's steps, for "step i of n"
  std::string limits_path;  // "" without a limits file
  std::string limits_sha256;
  std::string limits_version;
  std::string variant;  // "" until chosen
  std::string fixture;  // the station's fixture position, "" outside a station
  long attempt = 1;     // 2 and more for a retest of the same handset
};

// A step as it begins.
struct StepBegun {
  long number = 0;  // its place in the sequence, from 1
  std::string file;
  long line = 0;
  std::string text;
  std::string phase = "main";  // "main", "on-retry" or "cleanup"
  std::string group;           // "" outside a group
  long attempt = 0;            // the group's attempt, from 1; 0 outside a group
};

struct SessionInfo {
  std::string kind = "session";  // "session" or "run"
  std::string device;
  std::string ft_version;
  long rate = 0;
  bool simulated = false;  // the handset is a simulated one (ft-sim)
  // Filled from the system when empty.
  std::string station;
  std::string operator_name;
};

class ArchiveRecorder : public EventListener {
 public:
  ArchiveRecorder(std::unique_ptr<ResultStore> store, const SessionInfo& info,
                  std::function<void(const std::string&)> notify);
  ~ArchiveRecorder() override;
  ArchiveRecorder(const ArchiveRecorder&) = delete;
  ArchiveRecorder& operator=(const ArchiveRecorder&) = delete;

  void on_event(const Event& event) override;

  void record_measurement(const Measurement& m);
  // A run's record: its sequence at the start, each step as it begins and
  // ends (a reader sees the step running now), the values it binds, and at
  // its end the first failed step and how its cleanup went ("" for no
  // cleanup; "passed", "failed", "skipped", "interrupted").
  void record_run_begun(const RunRecord& run);
  void record_run_variant(const std::string& variant);
  std::int64_t record_step_begun(const StepBegun& step);  // the step's seq, 0 after finish()
  void record_step_ended(std::int64_t step_seq, const std::string& outcome, const std::string& reason, double seconds);
  void record_value(const std::string& name, const std::string& value, const std::string& source);
  void record_run_ended(std::int64_t first_failed_seq, const std::string& cleanup);
  // Ends the session with `outcome` and waits until everything is stored
  // (or kept in the spool). Called once; the destructor calls it otherwise.
  void finish(const std::string& outcome);

  const std::string& session_id() const { return session_; }
  // After finish(): true when some record was neither stored nor kept in
  // the spool (what was lost was told to `notify`).
  bool lost() const { return store_->lost(); }

 private:
  void queue(ArchiveRecord::Op op, const SqlParams& values);
  void queue_scratch(ArchiveRecord::Op op);  // the values in scratch_
  void handset_identity(const std::string* imei, const std::string* serial);
  SqlParams file_values(const Event& event, std::int64_t seq, const char* direction) const;
  void file_saved(const Event& event);
  // A file read for a store: its record, and what its answers settle.
  struct Load {
    std::int64_t seq = 0;
    SqlParams record;    // the FileSeen values; the direction is settled later
    int command = -1;    // the store command its payload goes out with
    int sent = 0;        // store frames sent whole from it
    int answered = 0;
    bool taking = true;  // its key's handler may still send from it
    bool refused = false;
    bool send_failed = false;
    bool first_half = false, second_half = false;  // calibration items 15, 16 sent
  };
  void load_begun(const Event& event);
  void load_frame(const Event& event);
  void load_answer(const Event& event);
  void loads_close(bool all);  // no more frames for them; `all`: nor answers
  void load_settle(Load& load, const char* direction);
  SqlValue handset_value() const;
  // True when a receiver error was counted in the row of an earlier one of
  // its kind (its last time then `time_ns`, the event's); false when it
  // starts a run (its row is to be written).
  bool counted_in_run(std::string_view text, std::int64_t time_ns);
  void writer();
  void report();

  std::unique_ptr<ResultStore> store_;
  std::function<void(const std::string&)> notify_;
  std::string session_;
  std::int64_t seq_ = 0;
  std::int64_t handset_ = 0;  // the current handset's number, 0 before one is known
  std::int64_t step_seq_ = 0; // the step running now, 0 between steps
  std::string imei_;          // the current handset's
  std::string serial_;
  bool finished_ = false;
  bool failed_ = false;  // the writer's: a lost batch was reported
  // The file saved last, until the next key or line: a file written in
  // parts (a calibration's two halves, one answer each) is one record.
  std::string saved_path_;
  const char* saved_kind_ = nullptr;
  std::int64_t saved_seq_ = 0;
  std::vector<Load> loads_;  // read for a store, waiting for their answers, oldest first

  // The receiver errors since the line last did anything else, one run for
  // each kind of error: its row, how many, and where its count waits in
  // pending_ (when `batch` is still batch_).
  struct ErrorRun {
    std::string kind;
    std::int64_t seq = 0;
    std::int64_t count = 0;
    std::size_t offset = 0;
    std::uint64_t batch = ~std::uint64_t{0};
  };
  std::vector<ErrorRun> error_runs_;

  std::mutex mutex_;
  std::condition_variable wake_;
  // The step begun last, not yet written: a step that ends within
  // kShowRunning is written once, whole (StepRun); one that runs longer is
  // written by the writer as begun (StepBegun) and updated at its end.
  SqlParams held_step_;
  std::int64_t held_seq_ = 0;  // 0: none held
  std::chrono::steady_clock::time_point held_at_;
  bool held_due() const;       // the held step has run long enough to be shown as running
  void write_held_step();      // queues it as begun (mutex_ held)
  std::string scratch_;          // the console's: one record's values being built
  std::string pending_;          // records for the writer (append_record)
  std::size_t pending_count_ = 0;
  std::uint64_t batch_ = 0;  // counts the batches the writer has taken
  bool stop_ = false;
  bool sleeping_ = false;  // the writer waits with nothing to write
  // When the archive's upkeep is next due (the writer's; the first a
  // moment after the start).
  std::chrono::steady_clock::time_point next_upkeep_ = std::chrono::steady_clock::now();
  std::thread thread_;
};
