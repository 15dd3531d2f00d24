// The backup names and their pruning, on a folder of files made by hand: only
// names of the pattern are ever removed, the newest are kept, and the backup
// just written stays even when the clock had gone back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "server/MapBackup.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(MapBackup, OnlyTheBackupPatternIsABackupName) {
  const MapBackupPlan plan("/srv/world/Server.map", 3);
  struct Case {
    const char* name;
    bool backup;
  };
  // Each false case differs from the valid first name in one way (a .tmp suffix, no milliseconds,
  // a non-digit, another map, a space for T, another extension, no stamp), so each one pins that
  // part of the pattern.
  for (const Case& c : {Case{"Server.map.20261217T120310.123Z.zst", true},
                        Case{"Server.map.20261217T120310.123Z.zst.tmp", false},
                        Case{"Server.map.20261217T120310Z.zst", false},
                        Case{"Server.map.2026121xT120310.123Z.zst", false},
                        Case{"Other.map.20261217T120310.123Z.zst", false},
                        Case{"Server.map.20261217 120310.123Z.zst", false},
                        Case{"Server.map.20261217T120310.123Z.gz", false},
                        Case{"Server.map", false}}) {
    EXPECT_EQ(plan.IsBackupName(c.name), c.backup) << c.name;
  }
  MapBackupPlan named("/srv/world/Server.map", 3);
  // NameFor fixes the stamp from the given time. The expected file() puts it in a backups folder
  // beside the map, with the milliseconds kept.
  named.NameFor(system_clock::time_point{std::chrono::milliseconds(1797508990123LL)});
  EXPECT_EQ(named.file(), "/srv/world/backups/Server.map.20261217T120310.123Z.zst");
  // The temporary name fails the pattern (second case above), so a half-written backup is never
  // counted or pruned.
  EXPECT_EQ(named.temporary(), named.file() + ".tmp");
  // The plan must accept the names it produces itself, or pruning could never see its own backups.
  EXPECT_TRUE(named.IsBackupName(fs::path(named.file()).filename().string()));
}

TEST(MapBackup, PruningKeepsTheNewestAndTheOneJustWritten) {
  TempDir dir;
  const std::string folder = dir.File("backups");
  fs::create_directories(folder);
  auto touch = [&](const std::string& name) { std::ofstream(folder + "/" + name) << "x"; };
  for (const char* stamp : {"20261201T000000.000Z", "20261202T000000.000Z", "20261203T000000.000Z",
                            "20261204T000000.000Z", "20261205T000000.000Z"}) {
    touch(std::string("Server.map.") + stamp + ".zst");
  }
  touch("notes.txt");
  // A leftover .tmp file and an unrelated file must both survive pruning.
  touch("Server.map.20261101T000000.000Z.zst.tmp");

  // The clock went back: the backup just written has the oldest stamp.
  MapBackupPlan plan(dir.File("Server.map"), 3);
  // This stamp is older than all five hand-made ones, so a rule based on age alone would delete
  // the backup just written.
  plan.NameFor(system_clock::time_point{std::chrono::milliseconds(1764547200000LL)});  // 2025-12-01
  touch(fs::path(plan.file()).filename().string());
  // Six names match and the plan keeps 3: the one just written plus the two newest (04, 05) stay,
  // while 01 to 03 go.
  EXPECT_EQ(PruneBackups(plan), 3);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Server.map.20251201T000000.000Z.zst",
                                            "Server.map.20261101T000000.000Z.zst.tmp",
                                            "Server.map.20261204T000000.000Z.zst",
                                            "Server.map.20261205T000000.000Z.zst", "notes.txt"}));
  // A second prune of the unchanged folder finds only the kept names.
  EXPECT_EQ(PruneBackups(plan), 0) << "nothing more to remove";
}

}  // namespace
