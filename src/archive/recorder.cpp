#include "recorder.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>

#include "console.h"
#include "identity.h"
#include "protocol.h"
#include "record_util.h"

namespace {

// Answer codes that carry the handset's identity.

// How often the writer retries a spool when nothing new comes; how long it
// has had nothing to write before the archive's upkeep may run.
constexpr auto kRetry = std::chrono::seconds(1);
// After a write the writer lets records gather this long before the next,
// so that a flood of frames is written in large batches and the console
// wakes the writer only when it sleeps with nothing to do.
constexpr auto kGather = std::chrono::milliseconds(20);
// ... or until this many have gathered: a flood's records wait in batches of
// this size, not for the whole pause.
constexpr std::size_t kBatch = 256;
// Kinds of receiver error followed at once; the receiver has fewer.
constexpr std::size_t kErrorKinds = 16;
// A step that has run this long is written as running (a reader of the
// archive sees it); one that ends sooner is written once, when it ends.
constexpr auto kShowRunning = std::chrono::milliseconds(200);

// A receiver error's kind: its message without the figures that change
// from one error to the next (the byte refused, the parse state, lengths).
std::string error_kind(std::string_view text) {
  std::string kind;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      kind += "#";
      for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
      }
      --i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (kind.empty() || kind.back() != '#') kind += '#';
    } else {
      kind += c;
    }
  }
  return kind;
}

std::string new_session_id() {
  std::random_device random;
  std::string id;
  const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    unsigned v = random();
    for (int j = 0; j < 4; ++j) {
      id += hex[v & 0xF];
      v >>= 4;
    }
  }
  return id;
}


std::string station_or_unknown() {
  std::string name = station_name();
  return name.empty() ? "unknown" : name;
}

std::string login_name() {
  struct passwd* pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(getuid());
}

SqlValue text_or_null(const std::string& text) { return text.empty() ? SqlValue::null() : SqlValue::of(text); }

// What became of a data file, as the files table says it.
constexpr char kSaved[] = "saved";
constexpr char kLoaded[] = "loaded";
constexpr char kUpdated[] = "updated";
constexpr char kRefused[] = "refused";
constexpr char kUnconfirmed[] = "unconfirmed";
constexpr char kRead[] = "read";
// The direction among a FileSeen record's values.
constexpr std::size_t kDirectionValue = 4;

// The answer the handset gives to a frame it could not take.
constexpr int kFaultAnswer = 0x00;
// The calibration upload and partial update command; its payload begins
// with the update item, at this byte of the frame (header, direction,
// command, one length byte).
constexpr int kCalibrationUpload = 0x1D;
constexpr std::size_t kFramePayload = 4;

// The store command that carries each kind of data file to the handset.
int store_command(const char* kind) {
  static const struct {
    const char* kind;
    int command;
  } kStores[] = {{file_kind::kCalibration, kCalibrationUpload},
                 {file_kind::kBattery, 0x2E},
                 {file_kind::kMmiSmall, 0x54},
                 {file_kind::kMmiLarge, 0x56},
                 {file_kind::kMmiDownloadable, 0x58}};
  for (const auto& s : kStores) {
    if (kind != nullptr && std::strcmp(kind, s.kind) == 0) return s.command;
  }
  return -1;
}

}  // namespace

ArchiveRecorder::ArchiveRecorder(std::unique_ptr<ResultStore> store, const SessionInfo& info,
                                 std::function<void(const std::string&)> notify)
    : store_(std::move(store)), notify_(std::move(notify)), session_(new_session_id()) {
  queue(ArchiveRecord::SessionBegun,
        {SqlValue::of(session_), SqlValue::of(info.kind), SqlValue::of(info.station.empty() ? station_or_unknown() : info.station),
         SqlValue::of(info.device), SqlValue::of(info.operator_name.empty() ? login_name() : info.operator_name),
         SqlValue::of(info.ft_version), SqlValue::of(log_time_stamp()), SqlValue::of(std::int64_t{info.rate})});
  if (info.simulated) queue(ArchiveRecord::SessionSimulated, {SqlValue::of(session_)});
  // The writer takes no signal: the console's handlers run on its thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { writer(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ArchiveRecorder::~ArchiveRecorder() { finish("unfinished"); }

void ArchiveRecorder::queue(ArchiveRecord::Op op, const SqlParams& values) {
  scratch_.clear();
  for (const SqlValue& v : values) put_value(scratch_, v);
  queue_scratch(op);
}

void ArchiveRecorder::queue_scratch(ArchiveRecord::Op op) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    append_record(pending_, op, scratch_);
    ++pending_count_;
    wake = sleeping_ || pending_count_ == kBatch;
    sleeping_ = false;
  }
  if (wake) wake_.notify_one();
}

SqlValue ArchiveRecorder::handset_value() const {
  return handset_ == 0 ? SqlValue::null() : SqlValue::of(handset_);
}

void ArchiveRecorder::handset_identity(const std::string* imei, const std::string* serial) {
  bool fresh = handset_ == 0 || (imei != nullptr && !imei_.empty() && *imei != imei_) ||
               (serial != nullptr && !serial_.empty() && *serial != serial_);
  if (fresh) {
    ++handset_;
    imei_.clear();
    serial_.clear();
  }
  if (imei != nullptr) imei_ = *imei;
  if (serial != nullptr) serial_ = *serial;
  std::string digits = imei_shown_digits(imei_);
  queue(ArchiveRecord::HandsetSeen, {SqlValue::of(session_), SqlValue::of(handset_), text_or_null(imei_),
                                     text_or_null(digits.substr(0, 14)), text_or_null(serial_),
                                     SqlValue::of(log_time_stamp())});
  // The session's files saved before any handset was known are this one's.
  if (fresh && handset_ == 1) queue(ArchiveRecord::HandsetNamed, {SqlValue::of(session_), SqlValue::of(handset_)});
}

SqlParams ArchiveRecorder::file_values(const Event& event, std::int64_t seq, const char* direction) const {
  std::string path(event.path);
  std::string content;
  read_file_bytes(path, &content);  // a file that cannot be read is recorded empty
  std::string sha = sha256_hex(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return {SqlValue::of(session_), SqlValue::of(seq), handset_value(), SqlValue::of(log_time_stamp()),
          SqlValue::of(direction), SqlValue::of(event.file_kind != nullptr ? event.file_kind : "unknown"),
          SqlValue::of(path), SqlValue::of(static_cast<std::int64_t>(content.size())), SqlValue::of(sha),
          SqlValue::bytes(std::move(content))};
}

void ArchiveRecorder::file_saved(const Event& event) {
  loads_close(false);
  std::string path(event.path);
  std::int64_t seq = 0;
  if (saved_seq_ != 0 && path == saved_path_ && event.file_kind == saved_kind_) {
    seq = saved_seq_;
  } else {
    seq = ++seq_;
  }
  saved_path_ = path;
  saved_kind_ = event.file_kind;
  saved_seq_ = seq;
  queue(ArchiveRecord::FileSeen, file_values(event, seq, kSaved));
}

void ArchiveRecorder::load_begun(const Event& event) {
  loads_close(false);
  saved_seq_ = 0;
  Load load;
  load.seq = ++seq_;
  load.command = store_command(event.file_kind);
  load.record = file_values(event, load.seq, kUnconfirmed);
  queue(ArchiveRecord::FileSeen, load.record);
  loads_.push_back(std::move(load));
}

void ArchiveRecorder::load_frame(const Event& event) {
  if (loads_.empty()) return;
  Load& load = loads_.back();
  if (!load.taking || event.command != load.command) return;
  if (event.kind == EventKind::SendFailed) {
    // A half that did not go out whole is the end of the upload.
    load.send_failed = true;
    load.taking = false;
    if (load.answered == load.sent) {
      load_settle(load, kUnconfirmed);
      loads_.pop_back();
    }
    return;
  }
  ++load.sent;
  // A calibration frame names its update item in the first payload word.
  if (event.command == kCalibrationUpload && event.bytes != nullptr && event.size > kFramePayload + 1) {
    unsigned item = event.bytes[kFramePayload] | (event.bytes[kFramePayload + 1] << 8);
    if (item == CAL_FIRST_HALF_ITEM) load.first_half = true;
    if (item == CAL_SECOND_HALF_ITEM) load.second_half = true;
  }
}

void ArchiveRecorder::load_answer(const Event& event) {
  // The handset answers in the order the frames went: the oldest load still
  // waiting is the one an answer to a store command can be for.
  for (auto it = loads_.begin(); it != loads_.end(); ++it) {
    Load& load = *it;
    if (load.answered >= load.sent) continue;
    // A frame the handset could not take is answered by the fault answer,
    // naming the command when it could read it.
    bool fault = event.command == kFaultAnswer && event.error > 0 &&
                 (event.size == 0 || event.bytes == nullptr || event.bytes[0] == load.command);
    if (event.command != load.command && !fault) return;
    ++load.answered;
    if (event.error != 0) load.refused = true;
    if (load.answered < load.sent) return;
    const char* direction = kLoaded;
    if (load.refused) {
      direction = kRefused;
    } else if (load.send_failed) {
      direction = kUnconfirmed;
    } else if (load.command == kCalibrationUpload && !(load.first_half && load.second_half)) {
      direction = kUpdated;
    }
    load_settle(load, direction);
    loads_.erase(it);
    return;
  }
}

void ArchiveRecorder::loads_close(bool all) {
  std::vector<Load> waiting;
  for (Load& load : loads_) {
    load.taking = false;
    if (load.sent == 0) {
      load_settle(load, load.send_failed ? kUnconfirmed : kRead);
    } else if (all) {
      load_settle(load, load.refused ? kRefused : kUnconfirmed);
    } else {
      waiting.push_back(std::move(load));
    }
  }
  loads_.swap(waiting);
}

void ArchiveRecorder::load_settle(Load& load, const char* direction) {
  load.record[kDirectionValue] = SqlValue::of(direction);
  queue(ArchiveRecord::FileSeen, load.record);
}

bool ArchiveRecorder::counted_in_run(std::string_view text, std::int64_t time_ns) {
  std::string kind = error_kind(text);
  ErrorRun* run = nullptr;
  for (ErrorRun& r : error_runs_) {
    if (r.kind == kind) run = &r;
  }
  if (run == nullptr) {
    // The first of its run: a row of its own, numbered next.
    if (error_runs_.size() < kErrorKinds) error_runs_.push_back({kind, seq_ + 1, 1});
    return false;
  }
  ++run->count;
  scratch_.clear();
  put_text(scratch_, session_);
  put_integer(scratch_, run->seq);
  put_integer(scratch_, run->count);
  put_text(scratch_, log_time_stamp(time_ns));
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count still waiting for the writer is set to the new one in
    // place: a burst of errors is one update a batch.
    std::size_t at = run->offset;
    ArchiveRecord::Op op = ArchiveRecord::ErrorRepeated;
    std::string_view waiting;
    if (run->batch == batch_ && next_record(pending_, &at, &op, &waiting) && op == ArchiveRecord::ErrorRepeated &&
        waiting.size() == scratch_.size()) {
      pending_.replace(static_cast<std::size_t>(waiting.data() - pending_.data()), scratch_.size(), scratch_);
      return true;
    }
    run->batch = batch_;
    run->offset = pending_.size();
    append_record(pending_, ArchiveRecord::ErrorRepeated, scratch_);
    ++pending_count_;
    wake = sleeping_ || pending_count_ == kBatch;
    sleeping_ = false;
  }
  if (wake) wake_.notify_one();
  return true;
}

void ArchiveRecorder::on_event(const Event& event) {
  if (finished_) return;
  if (event.kind == EventKind::ReceiverError) {
    if (counted_in_run(event.text, event.time_ns)) return;
  } else if (event.kind != EventKind::Key && event.kind != EventKind::Line) {
    error_runs_.clear();  // the line did something else: the runs end
  }
  const char* what = nullptr;
  switch (event.kind) {
    case EventKind::FrameSent:
      load_frame(event);
      what = "sent";
      break;
    case EventKind::SendFailed:
      load_frame(event);
      what = "send-failed";
      break;
    case EventKind::FrameReceived: what = "received"; break;
    case EventKind::ReceiverError: what = "receiver-error"; break;
    case EventKind::DeviceLost:
      loads_close(true);  // no answer comes from a handset that is gone
      what = "device-lost";
      break;
    case EventKind::Key:
      // A new menu key: the handler that read a file has sent what it sends.
      saved_seq_ = 0;
      loads_close(false);
      return;
    case EventKind::Line: saved_seq_ = 0; return;
    case EventKind::FileSaved: file_saved(event); return;
    case EventKind::FileLoaded: load_begun(event); return;
    case EventKind::AnswerShown:
      load_answer(event);
      // The received frame is recorded already (code, error, bytes); its
      // decoded answer only tells who the handset is.
      if (event.error == 0 && event.command == READ_IMEI_COMMAND) {
        std::string imei = imei_display(event.bytes, event.size);
        handset_identity(&imei, nullptr);
      } else if (event.error == 0 && event.command == READ_SERIAL_COMMAND) {
        std::string serial = serial_text(event.bytes, event.size);
        handset_identity(nullptr, &serial);
      }
      return;
    default: return;
  }
  // The record of a frame is built straight into the queue's bytes: the
  // console's thread makes no object for it.
  std::string lost;  // a lost device's record: its path and the reason
  if (event.kind == EventKind::DeviceLost) {
    lost = std::string(event.path);
    if (!event.text.empty()) lost += ": " + std::string(event.text);
  }
  std::string_view text = event.kind == EventKind::DeviceLost ? std::string_view(lost) : event.text;
  scratch_.clear();
  put_text(scratch_, session_);
  put_integer(scratch_, ++seq_);
  if (handset_ == 0) {
    put_null(scratch_);
  } else {
    put_integer(scratch_, handset_);
  }
  put_text(scratch_, log_time_stamp(event.time_ns));
  put_text(scratch_, what);
  for (int code : {event.command, event.error}) {
    if (code < 0) {
      put_null(scratch_);
    } else {
      put_integer(scratch_, code);
    }
  }
  if (event.bytes != nullptr) {
    put_text(scratch_, std::string_view(reinterpret_cast<const char*>(event.bytes), event.size), SqlValue::Bytes);
  } else {
    put_null(scratch_);
  }
  if (text.empty()) {
    put_null(scratch_);
  } else {
    put_text(scratch_, text);
  }
  queue_scratch(ArchiveRecord::Exchange);
}

void ArchiveRecorder::record_measurement(const Measurement& m) {
  if (finished_) return;
  error_runs_.clear();
  queue(ArchiveRecord::MeasurementOf,
        {SqlValue::of(session_), SqlValue::of(++seq_), handset_value(), SqlValue::of(log_time_stamp()),
         SqlValue::of(m.name), SqlValue::of(m.value), SqlValue::of(m.low), SqlValue::of(m.high), text_or_null(m.unit),
         SqlValue::of(m.outcome), step_seq_ > 0 ? SqlValue::of(step_seq_) : SqlValue::null(),
         m.marginal > 0 ? SqlValue::of(m.marginal) : SqlValue::null(), text_or_null(m.limits_from)});
}

void ArchiveRecorder::record_run_begun(const RunRecord& run) {
  if (finished_) return;
  queue(ArchiveRecord::RunBegun,
        {SqlValue::of(session_), SqlValue::of(run.sequence_path), SqlValue::of(run.sequence_sha256),
         text_or_null(run.sequence_name), text_or_null(run.sequence_version), SqlValue::of(std::int64_t{run.steps}),
         text_or_null(run.limits_path), text_or_null(run.limits_sha256), text_or_null(run.limits_version),
         text_or_null(run.variant), text_or_null(run.fixture), SqlValue::of(std::int64_t{run.attempt})});
}

void ArchiveRecorder::record_run_variant(const std::string& variant) {
  if (finished_) return;
  queue(ArchiveRecord::RunVariant, {SqlValue::of(session_), text_or_null(variant)});
}

std::int64_t ArchiveRecorder::record_step_begun(const StepBegun& step) {
  if (finished_) return 0;
  error_runs_.clear();
  step_seq_ = ++seq_;
  SqlParams values = {SqlValue::of(session_),
                      SqlValue::of(step_seq_),
                      handset_value(),
                      SqlValue::of(std::int64_t{step.number}),
                      SqlValue::of(step.file),
                      SqlValue::of(std::int64_t{step.line}),
                      SqlValue::of(step.text),
                      SqlValue::of(step.phase),
                      text_or_null(step.group),
                      SqlValue::of(std::int64_t{step.attempt}),
                      SqlValue::of(log_time_stamp())};
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_seq_ != 0) write_held_step();  // one that never ended
    held_step_ = std::move(values);
    held_seq_ = step_seq_;
    held_at_ = std::chrono::steady_clock::now();
    // A writer asleep with nothing to do wakes at the held step's time.
    wake = sleeping_;
    sleeping_ = false;
  }
  if (wake) wake_.notify_one();
  return step_seq_;
}

void ArchiveRecorder::record_step_ended(std::int64_t step_seq, const std::string& outcome, const std::string& reason,
                                        double seconds) {
  if (finished_ || step_seq <= 0) return;
  if (step_seq == step_seq_) step_seq_ = 0;
  SqlParams ended = {SqlValue::of(log_time_stamp()), SqlValue::of(outcome), text_or_null(reason),
                     SqlValue::of(seconds)};
  ArchiveRecord::Op op = ArchiveRecord::StepEnded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_seq_ == step_seq) {
      op = ArchiveRecord::StepRun;
      // Not written yet: one whole row, with the handset known at its end.
      if (handset_ != 0) held_step_[2] = handset_value();
      scratch_.clear();
      for (const SqlValue& v : held_step_) put_value(scratch_, v);
      for (const SqlValue& v : ended) put_value(scratch_, v);
      held_seq_ = 0;
      held_step_.clear();
    } else {
      scratch_.clear();
      for (const SqlValue& v : {SqlValue::of(session_), SqlValue::of(step_seq), handset_value()}) put_value(scratch_, v);
      for (const SqlValue& v : ended) put_value(scratch_, v);
    }
  }
  queue_scratch(op);
}

bool ArchiveRecorder::held_due() const {
  return held_seq_ != 0 && std::chrono::steady_clock::now() - held_at_ >= kShowRunning;
}

void ArchiveRecorder::write_held_step() {
  std::string values;
  for (const SqlValue& v : held_step_) put_value(values, v);
  append_record(pending_, ArchiveRecord::StepBegun, values);
  ++pending_count_;
  held_seq_ = 0;
  held_step_.clear();
}

void ArchiveRecorder::record_value(const std::string& name, const std::string& value, const std::string& source) {
  if (finished_) return;
  error_runs_.clear();
  queue(ArchiveRecord::RunValue, {SqlValue::of(session_), SqlValue::of(++seq_), handset_value(),
                                  SqlValue::of(log_time_stamp()), SqlValue::of(name), SqlValue::of(value),
                                  SqlValue::of(source)});
}

void ArchiveRecorder::record_run_ended(std::int64_t first_failed_seq, const std::string& cleanup) {
  if (finished_) return;
  queue(ArchiveRecord::RunEnded, {SqlValue::of(session_), handset_value(),
                                  first_failed_seq > 0 ? SqlValue::of(first_failed_seq) : SqlValue::null(),
                                  text_or_null(cleanup)});
}

void ArchiveRecorder::finish(const std::string& outcome) {
  if (finished_) return;
  finished_ = true;
  loads_close(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_seq_ != 0) write_held_step();  // a step that never ended
  }
  queue(ArchiveRecord::SessionEnded, {SqlValue::of(session_), SqlValue::of(log_time_stamp()), SqlValue::of(outcome)});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ArchiveRecorder::report() {
  if (store_->take_unreachable_notice() && notify_) notify_("archive server unreachable");
  std::string refused = store_->take_refused_notice();
  refused = refused.substr(0, refused.find('\n'));  // the message, not the statement quoted under it
  while (!refused.empty() && std::isspace(static_cast<unsigned char>(refused.back()))) refused.pop_back();
  if (!refused.empty() && notify_) {
    refused = con_shown(refused);  // the server's words
    notify_("ft: archive: the server refused the records (" + refused +
            "); they wait in this station's spool until it takes them");
  }
  if (!failed_ && !store_->error().empty() && store_->lost()) {
    failed_ = true;
    if (notify_) notify_("ft: archive: " + store_->error());
  }
}

void ArchiveRecorder::writer() {
  std::string mine;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (held_due()) write_held_step();
    if (pending_count_ == 0 && !stop_) {
      // Asleep until there is something to write, or for a moment: a spool
      // behind its server is retried then, or else the archive's upkeep
      // runs when it is due; a step held is written when it has run long
      // enough to be shown as running.
      sleeping_ = true;
      auto ready = [this] { return pending_count_ != 0 || stop_ || held_due(); };
      bool woken = true;
      if (held_seq_ != 0) {
        auto due = held_at_ + kShowRunning;
        woken = wake_.wait_until(lock, store_->behind() ? std::min(due, std::chrono::steady_clock::now() + kRetry) : due,
                                 ready) ||
                !store_->behind();
      } else if (store_->behind()) {
        woken = wake_.wait_for(lock, kRetry, ready);
      } else {
        // The upkeep waits for a moment with nothing to write, and for its
        // time: a writer that has nothing to do makes no call meanwhile.
        woken = wake_.wait_until(lock, std::max(next_upkeep_, std::chrono::steady_clock::now() + kRetry), ready);
      }
      sleeping_ = false;
      if (held_due()) write_held_step();
      if (!woken) {
        lock.unlock();
        if (store_->behind()) {
          store_->flush();
        } else if (std::chrono::steady_clock::now() >= next_upkeep_) {
          next_upkeep_ = std::chrono::steady_clock::now() + store_->upkeep();
        }
        report();
        lock.lock();
        continue;
      }
    }
    mine.clear();
    mine.swap(pending_);  // the console goes on in the buffer this one had
    pending_count_ = 0;
    ++batch_;
    bool stopping = stop_;
    lock.unlock();
    if (!mine.empty()) store_->write(mine);
    report();
    lock.lock();
    if (stopping && pending_count_ == 0) return;
    if (!stop_) wake_.wait_for(lock, kGather, [this] { return stop_ || pending_count_ >= kBatch; });
  }
}
