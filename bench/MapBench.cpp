// The world map against the machine's own limits, each measured in the same
// iteration as its baseline:
//   map creation  WorldMap::Create + FillInitialPattern  vs  new[] + memset (4 KiB pages), and
//                                                        vs  memset into a huge-page mapping
//   save          StartMapSave until the file is durable vs  open, one write(2),
//                 (the forked writer)                        fsync, rename, fsync folder
//   load          LoadFromFile                           vs  open, read(2) into the same memory
// and, as a control for the disk's noise, the plain save against itself.
// The ratio counter is the operation's total time over the baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "PairedRun.h"
#include "world/WorldMap.h"

namespace {

// A scratch folder on the same disk as the build, so that the fsync costs are
// those of the project's disk.
std::string ScratchDir() { return BenchScratchDir(); }

// What the map creation is held against: the same number of bytes obtained
// and written once.
bool AllocateAndFill() {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kMapBytes]);
  std::memset(block.get(), 5, kMapBytes);
  benchmark::DoNotOptimize(block.get());
  benchmark::ClobberMemory();
  return true;
}

bool CreateMap() {
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  if (!map) return false;
  map->FillInitialPattern();
  benchmark::DoNotOptimize(map->data());
  benchmark::ClobberMemory();
  return true;
}

// The least a huge-page map can cost: a 2 MiB-aligned mapping of the same
// size, advised for huge pages, written once and given back.
bool HugePageFill() {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t bytes = (kMapBytes + kHuge - 1) / kHuge * kHuge;
  void* raw = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto* aligned = reinterpret_cast<std::uint8_t*>((start + kHuge - 1) & ~(kHuge - 1));
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
  std::memset(aligned, 5, kMapBytes);
  benchmark::DoNotOptimize(aligned);
  benchmark::ClobberMemory();
  ::munmap(raw, bytes + kHuge);
  return true;
}

// Three ways to a written 64,000,000-byte block, in a rotating order per
// iteration so that a drift in the machine's load favours none:
//   ratio     = creation / (new + memset in 4 KiB pages, as the map was made before)
//   ratio_thp = creation / (memset into a huge-page mapping)
void BM_MapCreate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  bool (*const ways[3])() = {CreateMap, AllocateAndFill, HugePageFill};
  for (auto* way : ways) way();  // one untimed round
  double total[3] = {0, 0, 0};
  std::vector<double> ratios, ratiosThp;
  long long n = 0;
  for (auto _ : state) {
    double t[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int which = static_cast<int>((n + k) % 3);
      const auto t0 = Clock::now();
      if (!ways[which]()) state.SkipWithError("allocation failed");
      t[which] = std::chrono::duration<double>(Clock::now() - t0).count();
      total[which] += t[which];
    }
    ratios.push_back(t[0] / t[1]);
    ratiosThp.push_back(t[0] / t[2]);
    state.SetIterationTime(t[0]);
    ++n;
  }
  if (n == 0) return;
  auto median = [](std::vector<double> v) {
    auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
  };
  state.counters["op_ms"] = total[0] * 1e3 / static_cast<double>(n);
  state.counters["baseline_ms"] = total[1] * 1e3 / static_cast<double>(n);
  state.counters["baseline_thp_ms"] = total[2] * 1e3 / static_cast<double>(n);
  state.counters["ratio"] = total[0] / total[1];
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_thp"] = total[0] / total[2];
  state.counters["ratio_thp_median"] = median(ratiosThp);
  // For scale: the start pattern written again into memory that is already
  // resident. What the creation costs beyond this is the kernel handing out
  // and clearing fresh pages on first touch.
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  state.counters["huge_pages_advised"] = map->hugePagesAdvised() ? 1 : 0;
  const auto t0 = Clock::now();
  constexpr int kRefills = 5;
  for (int k = 0; k < kRefills; ++k) {
    map->FillInitialPattern();
    benchmark::ClobberMemory();
  }
  state.counters["refill_resident_ms"] =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kRefills;
}

// The durable save done by hand: the least any safe save of 64,000,000 bytes
// can cost on this disk.
bool PlainSave(const std::uint8_t* data, const std::string& dir, const std::string& name = "Plain.map") {
  const std::string path = dir + "/" + name;
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, data, kMapBytes) == static_cast<ssize_t>(kMapBytes);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dirFd >= 0 && ::fsync(dirFd) == 0;
  if (dirFd >= 0) ::close(dirFd);
  return ok;
}

bool PlainLoad(std::uint8_t* data, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::read(fd, data, kMapBytes) == static_cast<ssize_t>(kMapBytes);
  ::close(fd);
  benchmark::ClobberMemory();
  return ok;
}

// The save as the console makes it: from StartMapSave (the fork of the
// writer) until the writer has made the file durable and has been reaped
// (SaveMap is exactly that pair).
void BM_MapSave(benchmark::State& state) {
  const std::string dir = ScratchDir();
  const std::string path = dir + "/Server.map";
  Server server(ServerFiles{path, dir + "/Spieler.dat"});
  server.SetMap(WorldMap::Create());
  server.map()->FillInitialPattern();
  RunPaired(
      state, [&] { return server.SaveMap().ok(); }, [&] { return PlainSave(server.map()->data(), dir); });
  std::filesystem::remove(path);
  std::filesystem::remove(dir + "/Plain.map");
}

// The disk's own noise, in the same run: the plain save against itself. A
// save ratio within this one's spread of 1.0 is the disk, not the code.
void BM_MapSaveControl(benchmark::State& state) {
  const std::string dir = ScratchDir();
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  RunPaired(
      state, [&] { return PlainSave(map->data(), dir, "Control.map"); },
      [&] { return PlainSave(map->data(), dir); });
  std::filesystem::remove(dir + "/Control.map");
  std::filesystem::remove(dir + "/Plain.map");
}

void BM_MapLoad(benchmark::State& state) {
  const std::string dir = ScratchDir();
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  const std::string path = dir + "/Load.map";
  if (!map->SaveToFile(path).ok()) {
    state.SkipWithError("could not write the file to load");
    return;
  }
  RunPaired(
      state,
      [&] {
        const bool ok = map->LoadFromFile(path).ok();
        benchmark::ClobberMemory();
        return ok;
      },
      [&] { return PlainLoad(map->data(), path); });
  std::filesystem::remove(path);
}

}  // namespace

// Each iteration runs the operation and its baseline once each. The counts
// are fixed: the fsync benchmarks in particular vary too much with the disk
// for the library's own stopping rule.
BENCHMARK(BM_MapCreate)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSave)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSaveControl)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLoad)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
