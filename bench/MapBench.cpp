// The world map against the machine's own limits, each measured in the same
// iteration as its baseline:
//   map creation  WorldMap::Create + FillInitialPattern  vs  new[] + memset
//   save          SaveToFile                             vs  open, one write(2),
//                                                            fsync, rename, fsync folder
//   load          LoadFromFile                           vs  open, read(2) into the same memory
// and, as a control for the disk's noise, the plain save against itself.
// The ratio counter is the operation's total time over the baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "PairedRun.h"
#include "world/WorldMap.h"

namespace {

// A scratch folder on the same disk as the build, so that the fsync costs are
// those of the project's disk.
std::string ScratchDir() {
  const char* fromEnvironment = std::getenv("QUELLMOOR_BENCH_SCRATCH");
  std::filesystem::path dir = fromEnvironment ? fromEnvironment : QUELLMOOR_BENCH_SCRATCH;
  std::filesystem::create_directories(dir);
  return dir.string();
}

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

void BM_MapCreate(benchmark::State& state) {
  RunPaired(state, CreateMap, AllocateAndFill);
  // For scale: the start pattern written again into memory that is already
  // resident. What the creation costs beyond this is the kernel handing out
  // and clearing the 15,625 fresh pages on first touch.
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kRefills = 5;
  for (int k = 0; k < kRefills; ++k) {
    map->FillInitialPattern();
    benchmark::ClobberMemory();
  }
  state.counters["refill_resident_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kRefills;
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

void BM_MapSave(benchmark::State& state) {
  const std::string dir = ScratchDir();
  std::unique_ptr<WorldMap> map = WorldMap::Create();
  map->FillInitialPattern();
  const std::string path = dir + "/Server.map";
  RunPaired(
      state, [&] { return map->SaveToFile(path).ok(); }, [&] { return PlainSave(map->data(), dir); });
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
