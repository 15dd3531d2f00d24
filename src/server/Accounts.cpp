// The accounts: the character file read back at switch-on into the index
// that logins are checked against, and the set of taken names that
// creations are checked against.
#include <string>
#include <vector>

#include "players/AccountIndex.h"
#include "players/CharacterFile.h"
#include "server/Server.h"

Status Server::LoadAccounts() {
  // Creations still queued belong in the file before it is read.
  characters_.Drain();
  if (characters_.HasOutcomes()) ReportCharacterOutcomes(characters_.TakeOutcomes());
  const std::string& path = files_.characterFile;

  // Hashes and e-mail addresses are for the server's user alone.
  mode_t oldMode = 0;
  bool narrowed = false;
  if (NarrowCharacterFileMode(path, &oldMode, &narrowed).ok() && narrowed) {
    ServerEvent event(EventKind::kCharacterFileNarrowed, -1, {}, path);
    event.mode = oldMode;
    Report(event);
  }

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
  for (const DamagedRange& damaged : scan.damaged) {
    ServerEvent event(EventKind::kDamagedRecord, -1, {}, path);
    event.offset = damaged.offset;
    event.bytes = damaged.size;
    Report(event);
  }
  if (scan.wholeBytes < bytes.size()) {
    // The next record would be appended to the torn one and be unreadable
    // in turn: the torn bytes go aside and the file is cut back.
    const std::span<const std::uint8_t> torn = std::span<const std::uint8_t>(bytes).subspan(scan.wholeBytes);
    std::string aside;
    const Status setAside = SetTornRecordAside(path, scan.wholeBytes, torn, &aside);
    ServerEvent event(EventKind::kTornRecordSetAside, -1, setAside, aside);
    event.offset = scan.wholeBytes;
    event.bytes = torn.size();
    Report(event);
  }
  std::vector<std::string> duplicates;
  AccountIndex index = BuildAccountIndex(scan, &duplicates);
  if (!duplicates.empty()) {
    std::string names;
    for (const std::string& name : duplicates) names += (names.empty() ? "" : ",") + name;
    ServerEvent event(EventKind::kDuplicateNames, -1, {}, std::move(names));
    event.bytes = duplicates.size();
    Report(event);
  }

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
