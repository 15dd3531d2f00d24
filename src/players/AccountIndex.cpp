/*
 * Keeps accounts in a vector in the order they were added, with a map from exact name to vector
 * position and a set of case-folded names. Add is the only method that grows any of them, and
 * nothing removes an account, so the positions stored in byName_ stay valid. BuildAccountIndex
 * fills an index from a scan and reports every name that was refused.
 */
#include "players/AccountIndex.h"

bool AccountIndex::Add(std::string name, std::string hash, bool usable) {
  // The duplicate test is exact, not folded: "Ann" and "ann" are both added, and folded_ then
  // holds a single entry for the two.
  if (byName_.contains(name)) return false;
  folded_.insert(FoldName(name));
  // The vector's size before push_back is the position the new account will take.
  byName_.emplace(name, accounts_.size());
  accounts_.push_back(Account{std::move(name), std::move(hash), usable});
  return true;
}

const AccountIndex::Account* AccountIndex::Find(std::string_view name) const {
  // A std::string is built for the lookup because the map is keyed by std::string.
  const auto found = byName_.find(std::string(name));
  return found == byName_.end() ? nullptr : &accounts_[found->second];
}

bool AccountIndex::ReplaceHash(std::string_view name, std::string hash) {
  const auto found = byName_.find(std::string(name));
  if (found == byName_.end()) return false;
  Account& account = accounts_[found->second];
  account.hash = std::move(hash);
  // A hash set here makes the account usable again, even if its old hash had a cost that was not
  // allowed.
  account.usable = true;
  return true;
}

std::vector<std::string> AccountIndex::Names() const {
  std::vector<std::string> names;
  names.reserve(accounts_.size());
  for (const Account& account : accounts_) names.push_back(account.name);
  return names;
}

AccountIndex BuildAccountIndex(const CharacterFileScan& scan, std::vector<std::string>* duplicates) {
  AccountIndex index;
  for (const StoredCharacter& character : scan.characters) {
    // `duplicates` must not be null. It gets one entry per refused record, so a name recorded
    // three times appears twice.
    if (!index.Add(character.name, character.hash, character.hashUsable)) duplicates->push_back(character.name);
  }
  return index;
}
