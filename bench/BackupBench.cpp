// BM_BackupSave: what a save with a zstd backup costs the game's thread,
//   StartMapSave with backups on  vs  the same save without a backup,
// in alternating pairs. Compression runs in the save's child, so the thread
// pays only for the fork either way; what the backup needs before the fork
// (the compressor's memory) is made once and kept across saves, also while
// backups are off. `ratio` is the median over rounds of six pairs of the
// round's total times, with its smallest and largest. Also reported: the backup's size and the
// child's compression time, from the kBackupSaved event.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PairedRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fork takes about a millisecond and single ones vary by more than the
// goal's margin: the ratio is taken over rounds of several pairs.
constexpr long long kPairsPerRound = 6;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Keeps what the last backup came to.
struct BackupSink : EventSink {
  void OnServerEvent(const ServerEvent& event) override {
    if (event.kind == EventKind::kMapSaved) saveOk = event.status.ok();
    if (event.kind != EventKind::kBackupSaved) return;
    backupOk = event.status.ok();
    bytes = static_cast<double>(event.bytes);
    compressMs.push_back(static_cast<double>(event.duration.count()));
  }
  bool saveOk = false;
  bool backupOk = false;
  double bytes = 0;
  std::vector<double> compressMs;
};

void BM_BackupSave(benchmark::State& state) {
  const std::string dir = BenchScratchDir() + "/backup-bench";
  std::filesystem::create_directories(dir);
  Server server(ServerFiles{dir + "/Server.map", dir + "/Spieler.dat"});
  BackupSink sink;
  server.SetEventSink(&sink);
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  if (!map) {
    state.SkipWithError("no memory for the map");
    return;
  }
  map->FillInitialPattern();
  // Some painted tiles, so the backup is not the start pattern alone.
  for (int k = 0; k < 20000; ++k) map->SetTile((k * 7919) % kMapWidth, (k * 104729) % kMapHeight, k % 200);
  server.SetMap(std::move(map));

  std::vector<double> withBackup, without, pairRatios;
  RoundRatios rounds;
  double roundOp = 0, roundBase = 0;
  long long n = 0;
  // One untimed save of each kind first: files and caches warm up.
  for (int keep : {2, 0}) {
    server.SetMapBackups(keep);
    (void)server.SaveMap();
  }
  for (auto _ : state) {
    double times[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool backup = (side == 0) == (n % 2 == 0);
      server.SetMapBackups(backup ? 2 : 0);
      const auto t0 = Clock::now();
      const Status started = server.StartMapSave();
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!started.ok()) state.SkipWithError("the save did not start");
      server.FinishBackgroundWork();
      if (!sink.saveOk || (backup && !sink.backupOk)) state.SkipWithError("the save or its backup failed");
      (backup ? withBackup : without).push_back(t);
      times[backup ? 0 : 1] = t;
    }
    state.SetIterationTime(times[0]);
    if (times[1] > 0) pairRatios.push_back(times[0] / times[1]);
    roundOp += times[0];
    roundBase += times[1];
    if (++n % kPairsPerRound == 0) {
      rounds.Add(roundOp, roundBase);
      roundOp = roundBase = 0;
    }
  }
  double opTotal = 0, baseTotal = 0;
  for (double t : withBackup) opTotal += t;
  for (double t : without) baseTotal += t;
  const double count = static_cast<double>(std::max<long long>(n, 1));
  state.counters["op_ms"] = opTotal * 1e3 / count;
  state.counters["baseline_ms"] = baseTotal * 1e3 / count;
  rounds.Report(state);
  state.counters["ratio_of_totals"] = baseTotal > 0 ? opTotal / baseTotal : 0;
  state.counters["ratio_median"] = Median(pairRatios);
  state.counters["backup_bytes"] = sink.bytes;
  state.counters["compress_ms"] = Median(sink.compressMs);
  server.SetEventSink(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace

// 9 rounds of 6 pairs: a round is a few milliseconds of forks, and one
// late page fault moves it by several per cent; the median of nine moves
// less than that of five.
BENCHMARK(BM_BackupSave)->UseManualTime()->Iterations(54)->Unit(benchmark::kMillisecond);
