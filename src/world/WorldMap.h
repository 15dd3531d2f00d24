// WorldMap: the 8000 by 8000 tile world, one byte per tile, in one flat block.
// Tile (x, y) lies at index x * 8000 + y (x is the major coordinate); the map
// file "Server.map" holds exactly these 64,000,000 bytes in index order.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/FileOps.h"
#include "base/Status.h"

inline constexpr int kMapWidth = 8000;   // x runs 0..7999
inline constexpr int kMapHeight = 8000;  // y runs 0..7999
inline constexpr std::size_t kMapBytes = static_cast<std::size_t>(kMapWidth) * kMapHeight;

// What a window tile outside the world is described as: the map is never read
// outside its bounds, and a missing map reads as this everywhere.
inline constexpr std::uint8_t kOutsideTile = 0;

// The start pattern a new world is filled with, column by column: every tile
// with an odd x holds kStartTileOddX, every tile with an even x
// kStartTileEvenX. Pictures of the map tell painted tiles from it.
inline constexpr std::uint8_t kStartTileEvenX = 0;
inline constexpr std::uint8_t kStartTileOddX = 5;
// The start pattern's value at map column x (any x, also outside the world).
constexpr std::uint8_t StartPatternAt(int x) { return (x & 1) != 0 ? kStartTileOddX : kStartTileEvenX; }

// The world seen as square blocks of 256 by 256 tiles, 32 across and 32 down
// (the last row and column only partly on the map): the unit in which changes
// are tracked for readers that keep copies of parts of the map.
inline constexpr int kBlockSide = 256;
inline constexpr int kBlocksPerSide = (kMapWidth + kBlockSide - 1) / kBlockSide;  // 32
inline constexpr int kBlockCount = kBlocksPerSide * kBlocksPerSide;
// Block (bx, by) holds tiles bx*256.. and by*256..; its bit is bx * 32 + by.
using ChangedBlocks = std::bitset<kBlockCount>;

inline bool IsOnMap(long long x, long long y) { return x >= 0 && x < kMapWidth && y >= 0 && y < kMapHeight; }

// The three names a durable save uses, spelled out before the save starts so
// that the writer itself needs no memory: it may run in a child process of a
// multi-threaded server, where only async-signal-safe calls are allowed.
struct MapFilePaths {
  explicit MapFilePaths(const std::string& path);
  std::string file;       // the map file
  std::string temporary;  // file + ".tmp", beside it
  std::string folder;     // the folder holding both, flushed after the rename
  // The name a failed step concerns, for its Status.
  const std::string& SubjectOf(Status::Step step) const;
};

// Writes `bytes` bytes at `data` durably to paths.file and returns the failed
// step with its errno (none when the file is durable): the temporary file is
// created (a stale one from a killed save is truncated), written, flushed and
// closed, renamed over the file, and the folder is flushed. On a failure
// before the rename the temporary file is removed again, so the file is always
// the old or the new content. Uses only async-signal-safe system calls and
// allocates nothing: safe in a child of fork(2).
StepError WriteMapFile(const std::uint8_t* data, std::size_t bytes, const MapFilePaths& paths);

class WorldMap {
 public:
  // Allocates the 64,000,000-byte store without filling it into `*map`.
  // When the memory cannot be had, `*map` is left empty and the Status is
  // Step::kAllocate with `subject` and the system's error. The store is a
  // 2 MiB-aligned mapping advised for transparent huge pages: where the
  // kernel offers them, the first touch of the map costs 31 page faults
  // instead of 15,625 (a small fraction of the time); where it does not, the
  // mapping is used as it is.
  static Status Create(std::unique_ptr<WorldMap>* map, const std::string& subject);
  // The same without the reason: nullptr when the memory cannot be had
  // (tests, benchmarks and the fuzz harness, which only go on with a map).
  static std::unique_ptr<WorldMap> Create();
  ~WorldMap();

  WorldMap(const WorldMap&) = delete;
  WorldMap& operator=(const WorldMap&) = delete;

  // REQUIRES: IsOnMap(x, y).
  std::uint8_t TileAt(int x, int y) const { return tiles_[Index(x, y)]; }
  // Writes the low 8 bits of value and counts the change. REQUIRES: IsOnMap(x, y).
  void SetTile(int x, int y, unsigned value) {
    tiles_[Index(x, y)] = static_cast<std::uint8_t>(value);
    ++changeCount_;
    changedBlocks_.set(static_cast<std::size_t>((x / kBlockSide) * kBlocksPerSide + y / kBlockSide));
  }
  // How many times SetTile has written a tile since the map was made; a saver
  // compares it with the count at its last good save to skip an idle save.
  std::uint64_t changeCount() const { return changeCount_; }
  // The tile byte, or kOutsideTile for a place outside the world.
  std::uint8_t TileOrOutside(long long x, long long y) const {
    return IsOnMap(x, y) ? TileAt(static_cast<int>(x), static_cast<int>(y)) : kOutsideTile;
  }

  // The blocks written since the last call (SetTile marks its block; the
  // start pattern and a load mark every block, as does a new map), and
  // forgets them. Writes through data() are not tracked.
  ChangedBlocks TakeChangedBlocks() {
    ChangedBlocks changed = changedBlocks_;
    changedBlocks_.reset();
    return changed;
  }

  // Every tile becomes the start pattern's: StartPatternAt(x).
  void FillInitialPattern();

  // Writes the whole store to `path` so that a failure or a crash never
  // destroys the previous file: a temporary file beside it is written and
  // flushed to disk, renamed over `path`, and the folder is flushed. On
  // failure the Status names the step, the file and the system error, and
  // the temporary file is removed. The same writer as WriteMapFile.
  Status SaveToFile(const std::string& path) const;

  // Reads up to 64,000,000 bytes of `path` into the store from index 0 on. A
  // shorter file leaves the remaining tiles as they were; bytes beyond the
  // first 64,000,000 are not read. A file that cannot be opened leaves the
  // store unchanged. `bytesRead`, when given, receives the bytes taken.
  Status LoadFromFile(const std::string& path, std::size_t* bytesRead = nullptr);

  std::uint8_t* data() { return tiles_; }
  const std::uint8_t* data() const { return tiles_; }

  // True when the kernel accepted the huge-page advice for the store (it may
  // still hand out small pages where no huge page is free).
  bool hugePagesAdvised() const { return hugePagesAdvised_; }

  static std::size_t Index(int x, int y) { return static_cast<std::size_t>(x) * kMapHeight + static_cast<std::size_t>(y); }

 private:
  WorldMap(std::uint8_t* tiles, std::size_t mappedBytes, bool hugePagesAdvised)
      : tiles_(tiles), mappedBytes_(mappedBytes), hugePagesAdvised_(hugePagesAdvised) {}
  std::uint8_t* tiles_;       // the store, kMapBytes long, owned (munmap)
  std::size_t mappedBytes_;   // the length of the mapping that holds it
  bool hugePagesAdvised_;
  std::uint64_t changeCount_ = 0;  // SetTile calls so far
  ChangedBlocks changedBlocks_ = ChangedBlocks().set();  // blocks written since TakeChangedBlocks
};
