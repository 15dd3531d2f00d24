// The accounts: the character file read back at switch-on into the index
// that logins are checked against, and the set of taken names that
// creations are checked against.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "players/AccountIndex.h"
#include "players/CharacterFile.h"
#include "server/Server.h"

namespace {

// Hashes and e-mail addresses are for the server's user alone.
std::optional<ServerEvent> NarrowMode(const std::string& path) {
  mode_t oldMode = 0;
  bool narrowed = false;
  if (!NarrowCharacterFileMode(path, &oldMode, &narrowed).ok() || !narrowed) return std::nullopt;
  ServerEvent event(EventKind::kCharacterFileNarrowed, -1, {}, path);
  event.mode = oldMode;
  return event;
}

// One event per damaged record, and one for a torn end: the next record
// would be appended to the torn one and be unreadable in turn, so the torn
// bytes go aside and the file is cut back.
std::vector<ServerEvent> MendDamage(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                    const CharacterFileScan& scan) {
  std::vector<ServerEvent> events;
  for (const DamagedRange& damaged : scan.damaged) {
    ServerEvent event(EventKind::kDamagedRecord, -1, {}, path);
    event.offset = damaged.offset;
    event.bytes = damaged.size;
    events.push_back(std::move(event));
  }
  if (scan.wholeBytes < bytes.size()) {
    const std::span<const std::uint8_t> torn = std::span<const std::uint8_t>(bytes).subspan(scan.wholeBytes);
    std::string aside;
    const Status setAside = SetTornRecordAside(path, scan.wholeBytes, torn, &aside);
    ServerEvent event(EventKind::kTornRecordSetAside, -1, setAside, aside);
    event.offset = scan.wholeBytes;
    event.bytes = torn.size();
    events.push_back(std::move(event));
  }
  return events;
}

std::optional<ServerEvent> DuplicatesFound(const std::vector<std::string>& duplicates) {
  if (duplicates.empty()) return std::nullopt;
  std::string names;
  for (const std::string& name : duplicates) names += (names.empty() ? "" : ",") + name;
  ServerEvent event(EventKind::kDuplicateNames, -1, {}, std::move(names));
  event.bytes = duplicates.size();
  return event;
}

}  // namespace

Status Server::LoadAccounts() {
  // Creations still queued belong in the file before it is read.
  characters_.Drain();
  if (characters_.HasOutcomes()) ReportCharacterOutcomes(characters_.TakeOutcomes());
  const std::string& path = files_.characterFile;
  if (const std::optional<ServerEvent> narrowed = NarrowMode(path)) Report(*narrowed);

  std::vector<std::uint8_t> bytes;
  bool exists = false;
  Status read = ReadCharacterFile(path, &bytes, &exists);
  if (!read.ok()) {
    // Without the index no login can be checked and no name is known to be
    // free: both are refused until a later switch-on reads the file.
    accountsReady_ = false;
    Report(ServerEvent(EventKind::kAccountsLoaded, -1, read, path));
    return read;
  }

  const CharacterFileScan scan = ScanCharacterFile(bytes);
  for (const ServerEvent& event : MendDamage(path, bytes, scan)) Report(event);
  std::vector<std::string> duplicates;
  AccountIndex index = BuildAccountIndex(scan, &duplicates);
  if (const std::optional<ServerEvent> found = DuplicatesFound(duplicates)) Report(*found);

  takenNames_.clear();
  for (const std::string& name : index.Names()) takenNames_.insert(FoldName(name));
  ServerEvent loaded(EventKind::kAccountsLoaded, -1, {}, path);
  loaded.bytes = index.size();
  characters_.ReplaceIndex(std::move(index));
  accountsReady_ = true;
  Report(loaded);
  return Status::Ok();
}

void Server::ChangePassword(std::string name, Password password) {
  characters_.EnqueuePasswordChange(std::move(name), std::move(password));
}
