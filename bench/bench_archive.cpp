// The results archive's cost: on the console's thread, an event turned into
// a record and queued (a 250-byte frame; a 2.6 KB calibration file read and
// hashed); on the writer's thread, the records stored, on SQLite and on
// PostgreSQL behind its spool (the server's URI from FT_TEST_PG_URI, as
// tests/with_postgres sets it: without it those are skipped).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "recorder.h"
#include "result_store.h"

namespace {

enum Backend { kSqlite, kPostgresql };

class Scratch {
 public:
  Scratch() : dir_("/tmp/ft-bench-archive-" + std::to_string(getpid())) { std::filesystem::create_directories(dir_); }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The store ft would use, or null (the benchmark then says why).
std::unique_ptr<ResultStore> store_for(benchmark::State& state, const Scratch& scratch) {
  std::string where = scratch.file("results.db");
  if (state.range(0) == kPostgresql) {
    const char* uri = getenv("FT_TEST_PG_URI");
    if (uri == nullptr) {
      state.SkipWithError("FT_TEST_PG_URI is not set (run under tests/with_postgres)");
      return nullptr;
    }
    where = uri;
  }
  std::string error;
  auto store = open_result_store(where, scratch.file("spool.db"), &error);
  if (!store) state.SkipWithError(error.c_str());
  return store;
}

const char* backend_name(int64_t b) { return b == kSqlite ? "sqlite" : "postgresql"; }

std::vector<unsigned char> frame_bytes() {
  std::vector<unsigned char> f(250);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>(i * 7);
  return f;
}

SessionInfo bench_session() {
  SessionInfo info;
  info.device = "/dev/bench";
  info.ft_version = "bench";
  return info;
}

// A received frame recorded: what the console's thread pays per frame.
void BM_RecordFrameOnConsole(benchmark::State& state) {
  Scratch scratch;
  auto store = store_for(state, scratch);
  if (!store) return;
  ArchiveRecorder recorder(std::move(store), bench_session(), nullptr);
  const std::vector<unsigned char> frame = frame_bytes();
  Event e(EventKind::FrameReceived);
  e.command = 0x3B;
  e.error = 0;
  e.bytes = frame.data();
  e.size = frame.size();
  for (auto _ : state) recorder.on_event(e);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(backend_name(state.range(0)));
  recorder.finish("ended");
}

// A saved calibration file recorded: read whole and hashed on the console's thread.
void BM_RecordFileOnConsole(benchmark::State& state) {
  Scratch scratch;
  auto store = store_for(state, scratch);
  if (!store) return;
  const std::string path = scratch.file("cal.txt");
  std::ofstream(path) << std::string(2650, 'x');
  ArchiveRecorder recorder(std::move(store), bench_session(), nullptr);
  Event e(EventKind::FileSaved);
  e.file_kind = file_kind::kCalibration;
  e.path = path;
  Event key(EventKind::Key);
  for (auto _ : state) {
    recorder.on_event(key);  // each save its own file record
    recorder.on_event(e);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(backend_name(state.range(0)));
  recorder.finish("ended");
}

ArchiveRecord exchange(std::int64_t seq, const std::vector<unsigned char>& frame) {
  return {ArchiveRecord::Exchange,
          {SqlValue::of("0123456789abcdef0123456789abcdef"), SqlValue::of(seq), SqlValue::of(std::int64_t{1}),
           SqlValue::of("2026-12-24T19:40:02.050Z"), SqlValue::of("received"), SqlValue::of(std::int64_t{0x3B}),
           SqlValue::of(std::int64_t{0}), SqlValue::bytes(std::string(frame.begin(), frame.end())), SqlValue::null()}};
}

// Frames stored by the writer, in batches of 500 (a flood's batch).
void BM_StoreFrames(benchmark::State& state) {
  Scratch scratch;
  auto store = store_for(state, scratch);
  if (!store) return;
  const std::vector<unsigned char> frame = frame_bytes();
  std::int64_t seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ArchiveRecord> batch;
    for (int i = 0; i < 500; ++i) batch.push_back(exchange(++seq, frame));
    const std::string records = encode_records(batch);
    state.ResumeTiming();
    if (!store->write(records)) state.SkipWithError(store->error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 500);
  state.SetLabel(backend_name(state.range(0)));
}

// One saved file stored by the writer, a batch of its own (as a save is).
void BM_StoreFile(benchmark::State& state) {
  Scratch scratch;
  auto store = store_for(state, scratch);
  if (!store) return;
  const std::string content(2650, 'x');
  std::int64_t seq = 0;
  for (auto _ : state) {
    std::vector<ArchiveRecord> batch = {
        {ArchiveRecord::FileSeen,
         {SqlValue::of("0123456789abcdef0123456789abcdef"), SqlValue::of(++seq), SqlValue::of(std::int64_t{1}),
          SqlValue::of("2026-12-24T19:40:02.050Z"), SqlValue::of("saved"), SqlValue::of("calibration"),
          SqlValue::of("cal.txt"), SqlValue::of(std::int64_t{2650}), SqlValue::of(std::string(64, 'a')),
          SqlValue::bytes(content)}}};
    if (!store->write(encode_records(batch))) state.SkipWithError(store->error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(backend_name(state.range(0)));
}

BENCHMARK(BM_RecordFrameOnConsole)->Arg(kSqlite)->Arg(kPostgresql);
BENCHMARK(BM_RecordFileOnConsole)->Arg(kSqlite)->Arg(kPostgresql);
BENCHMARK(BM_StoreFrames)->Arg(kSqlite)->Arg(kPostgresql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreFile)->Arg(kSqlite)->Arg(kPostgresql)->Unit(benchmark::kMicrosecond);

}  // namespace
