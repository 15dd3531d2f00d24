// Accounts for tests that log in: stored hashes at libsodium's smallest
// Argon2id cost (a check takes a millisecond instead of 50), and character
// files written byte by byte with the test's own encoder, never the
// server's.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// The hash text of `password` at the smallest cost libsodium allows
// (1 pass, 8 KiB), in the form the server stores.
inline std::string CheapHash(const std::string& password) {
  if (sodium_init() < 0) std::abort();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                            crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    std::abort();
  }
  return out;
}

// The 40 bytes that end every record a creation writes.
inline std::vector<std::uint8_t> CreatedRecordTail() {
  return Hex("01 00 00 0A 0A 0A 0A 0A 0A 0A 64 00 32 00"
             " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
             " 64 00 64 00 64 00 00 00 FA 00");
}

// One record as a creation writes it: the name, the hash, detail1, detail3,
// detail2, detail4, detail5 without separators, then the tail.
inline std::vector<std::uint8_t> RecordBytes(const std::string& name, const std::string& hash,
                                             const std::string& details = "000HereYou@x.invalidTest") {
  std::vector<std::uint8_t> record(name.begin(), name.end());
  record.insert(record.end(), hash.begin(), hash.end());
  record.insert(record.end(), details.begin(), details.end());
  const std::vector<std::uint8_t> tail = CreatedRecordTail();
  record.insert(record.end(), tail.begin(), tail.end());
  return record;
}

// A character file holding `names`, each with `password`.
inline void WriteAccounts(const std::string& path, const std::vector<std::string>& names,
                          const std::string& password = "pw") {
  std::vector<std::uint8_t> file;
  const std::string hash = CheapHash(password);
  for (const std::string& name : names) {
    const std::vector<std::uint8_t> record = RecordBytes(name, hash);
    file.insert(file.end(), record.begin(), record.end());
  }
  WriteFile(path, file);
}

// A data folder (made if missing) whose character file holds `names`, each
// with `password`: the daemon's loopback tests log these in.
inline void PrepareAccounts(const std::string& dataDir, const std::vector<std::string>& names,
                            const std::string& password = "pw") {
  std::filesystem::create_directories(dataDir);
  WriteAccounts(dataDir + "/Spieler.dat", names, password);
}
