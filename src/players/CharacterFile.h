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

// Appends `record` to the file at `path` (created if missing) in one append,
// so that a failure leaves no half record where the system can avoid it.
// On failure the Status names the step (open, write, close) and the error.
Status AppendCharacterRecord(const std::string& path, const std::vector<std::uint8_t>& record);
