// AccountIndex: the characters of the character file by name, with their
// stored hashes, as logins are checked against them. Built from the file at
// switch-on and grown with every stored creation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "players/CharacterFile.h"

class AccountIndex {
 public:
  struct Account {
    std::string name;
    std::string hash;     // the stored hash text
    bool usable = true;   // false: its cost is beyond the limits, it is never verified
  };

  // Adds an account unless exactly this name is there already: then nothing
  // changes and it returns false (the first record of a name wins).
  bool Add(std::string name, std::string hash, bool usable = true);
  // The account of exactly `name`, or nullptr.
  const Account* Find(std::string_view name) const;
  // True when some account's name equals `name` with ASCII letters compared
  // without case.
  bool Taken(std::string_view name) const { return folded_.contains(FoldName(name)); }
  // Gives `name` a new stored hash; false (nothing changes) for an unknown name.
  bool ReplaceHash(std::string_view name, std::string hash);
  // The names in the order they were added (the file's order).
  std::vector<std::string> Names() const;
  std::size_t size() const { return accounts_.size(); }

 private:
  std::vector<Account> accounts_;
  std::unordered_map<std::string, std::size_t> byName_;  // exact name -> index into accounts_
  std::unordered_set<std::string> folded_;               // FoldName of every name
};

// The index of a scanned file: each name's first record. `duplicates`
// receives every name of a later record that was passed over, once per such record.
AccountIndex BuildAccountIndex(const CharacterFileScan& scan, std::vector<std::string>* duplicates);
