// The character file "Spieler.dat": one CharacterRecord appended per created
// character, never read back. The password is stored only as an Argon2id hash
// in libsodium's self-describing text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "players/PlayerSlot.h"

// Cost of the stored password hash: at least the commonly advised minimum for
// Argon2id (19 MiB of memory, 2 passes; libsodium always uses one lane).
inline constexpr unsigned long long kPasswordHashPasses = 2;
inline constexpr std::size_t kPasswordHashMemory = 19u * 1024u * 1024u;

// Sets `hash` to the hash text of `password` (salted, about 100 bytes, no
// zero byte). Fails with Step::kHash when libsodium cannot start or runs out
// of memory, leaving `hash` unchanged.
Status HashPassword(std::string_view password, std::string& hash);

// The record's bytes: name, stored password, detail1, detail3, detail2,
// detail4, detail5 (each its bytes only), then the fixed 40-byte tail of
// character values, little-endian.
std::vector<std::uint8_t> EncodeCharacterRecord(const PlayerSlot& slot, std::string_view storedPassword);

// Appends the records to the file at `path` (created if missing), each in one
// write, then flushes the file's data to disk once for all of them
// (fdatasync), and the folder too when the file was new. Returns one Status per
// record: ok once that record is on disk; otherwise the step (open, write,
// fsync, close, folder) and the error. A record the disk took only part of
// is taken back off, so no half record stays; the ones after it are still
// tried. A failed flush fails every record of the call.
std::vector<Status> AppendCharacterRecords(const std::string& path,
                                           const std::vector<std::vector<std::uint8_t>>& records);
