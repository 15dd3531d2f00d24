// The character file "Spieler.dat": one CharacterRecord appended per created
// character, read back at switch-on into the index of accounts (name ->
// stored hash) that logins are checked against. The password is stored only
// as an Argon2id hash in libsodium's self-describing text form.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "players/Password.h"
#include "players/PlayerSlot.h"

// Cost of the stored password hash: at least the commonly advised minimum for
// Argon2id (19 MiB of memory, 2 passes; libsodium always uses one lane).
inline constexpr unsigned long long kPasswordHashPasses = 2;
inline constexpr std::size_t kPasswordHashMemory = 19u * 1024u * 1024u;

// Sets `hash` to the hash text of `password` (salted, about 100 bytes, no
// zero byte). Fails with Step::kHash when libsodium cannot start or runs out
// of memory, leaving `hash` unchanged.
Status HashPassword(const Password& password, std::string& hash);

// True when `password` matches the stored hash text `hash`. A hash that
// libsodium cannot read, or a verification that runs out of memory, is no
// match.
bool VerifyPassword(const std::string& hash, const Password& password);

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

// The mode a character file is created with: it holds password hashes and
// e-mail addresses, for the server's user alone.
inline constexpr mode_t kCharacterFileMode = 0600;

// ---- Reading the file back ------------------------------------------------------

// The 40 bytes that end every record written at creation (orders 8 to 18 of
// the record with the creation's values). Texts hold no zero byte, so this
// run, which begins 01 00 00, can only appear as a record's end.
extern const std::array<std::uint8_t, 40> kCreatedRecordTail;

// The cost an Argon2id hash text names.
struct HashCost {
  unsigned long long memoryKiB = 0;  // m=
  unsigned long long passes = 0;     // t=
  unsigned long long lanes = 0;      // p=
};
// Hashes beyond these are never verified: the verifier takes its cost from
// the text, and a hand-edited record must not make one login cost gigabytes.
inline constexpr unsigned long long kMaxHashMemoryKiB = 256u * 1024u;  // 256 MiB
inline constexpr unsigned long long kMaxHashPasses = 10;
// p = 1, 1 <= t <= kMaxHashPasses, m <= kMaxHashMemoryKiB.
bool HashCostAllowed(const HashCost& cost);

// The length of the Argon2id hash text at the start of `text` in the form
// this server writes ("$argon2id$v=19$m=M,t=T,p=P$" then 22 characters of
// salt, '$' and 43 of hash), with its cost; nullopt when `text` does not
// start with one. What follows the hash does not matter.
std::optional<std::size_t> Argon2idTextLength(std::string_view text, HashCost* cost = nullptr);

// One whole record found in the file.
struct StoredCharacter {
  std::string name;
  std::string hash;              // the stored hash text
  bool hashUsable = false;       // its cost is allowed (HashCostAllowed)
  std::size_t offset = 0;        // where the record starts in the file
  std::size_t size = 0;          // its bytes, tail included
};
// Bytes between two whole records that hold no readable name and hash.
struct DamagedRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};
// What the file holds.
struct CharacterFileScan {
  std::vector<StoredCharacter> characters;  // in file order, a name recorded twice included
  std::vector<DamagedRange> damaged;        // corrupt records, skipped
  std::size_t wholeBytes = 0;               // up to the end of the last whole record; beyond it a torn record
};

// Splits the bytes of a character file into records: each ends at the next
// kCreatedRecordTail; its name is what comes before the first Argon2id hash
// text that starts within the name's 30 bytes. A record without one is
// damaged and skipped; bytes after the last tail are a torn record (a server
// killed in the middle of an append). Pure: touches no file.
CharacterFileScan ScanCharacterFile(std::span<const std::uint8_t> bytes);

// ASCII letters folded to lower case, every other byte as it is: names that
// differ only so are the same character.
std::string FoldName(std::string_view name);

// Reads the whole file at `path` into `bytes`. A missing file is ok with
// `*exists` false and no bytes.
Status ReadCharacterFile(const std::string& path, std::vector<std::uint8_t>* bytes, bool* exists);

// Copies `torn` (the bytes beyond the last whole record, which start at
// `wholeBytes`) to a new file `<path>.torn-<UTC time>` that replaces
// nothing, then cuts the file back to `wholeBytes` and flushes both. Left in
// place, the torn bytes would make the next appended record unreadable.
// `*aside` names the copy.
Status SetTornRecordAside(const std::string& path, std::size_t wholeBytes, std::span<const std::uint8_t> torn,
                          std::string* aside);

// Takes the group and other bits off an existing file at `path`. `*oldMode`
// receives its permission bits before; `*narrowed` whether anything changed.
// A missing file is ok and changes nothing; a failure is kStat or kChmod.
Status NarrowCharacterFileMode(const std::string& path, mode_t* oldMode, bool* narrowed);

// ---- Replacing one account's password ------------------------------------------

// The file's bytes with the stored hash of `character` (a record of the scan
// of `bytes`) replaced by `hash`; every other byte as it was. Pure.
std::vector<std::uint8_t> WithReplacedHash(std::span<const std::uint8_t> bytes, const StoredCharacter& character,
                                           std::string_view hash);

// Replaces the file at `path` whole by `bytes`: a new temporary file beside
// it (opened O_EXCL | O_NOFOLLOW with mode 0600, so that nothing planted at
// its name is followed or reused), written, flushed, renamed over `path`,
// and the folder flushed. Ok once the new file is durable; on a failure the
// old file stays as it was and the temporary file is removed.
Status ReplaceCharacterFile(const std::string& path, std::span<const std::uint8_t> bytes);
