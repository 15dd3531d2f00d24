/*
 * Reads and writes the character file. Passwords are hashed and verified in libsodium's Argon2id
 * text form. A created character is encoded as one record without separators, and groups of
 * records are appended behind a single data flush. Reading back splits the bytes at each fixed
 * record tail and looks for a name followed by a hash text. Torn trailing bytes are copied aside
 * before the file is cut back. A password change builds the whole new contents with
 * WithReplacedHash from a scan's offsets, then swaps them in through a temporary file.
 */
#include "players/CharacterFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileOps.h"
#include "base/UniqueFd.h"
#include "base/UtcTime.h"
#include "wire/Coding.h"
#include "wire/PacketKinds.h"

Status HashPassword(const Password& password, std::string& hash) {
  // sodium_init returns 0 on its first success and 1 once it has already run, so only a negative
  // value is a failure and calling it on every hash is allowed.
  if (sodium_init() < 0) return Status::Error(Status::Step::kHash, "libsodium", 0);
  char out[crypto_pwhash_STRBYTES];
  const std::string_view text = password.view();
  // A failure here is reported as kHash with ENOMEM.
  if (crypto_pwhash_str_alg(out, text.data(), text.size(), kPasswordHashPasses, kPasswordHashMemory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Status::Error(Status::Step::kHash, "Argon2id", ENOMEM);
  }
  // `hash` is assigned only after success, so a failed call leaves it as it was.
  hash = out;
  return Status::Ok();
}

bool VerifyPassword(const std::string& hash, const Password& password) {
  if (sodium_init() < 0) return false;
  const std::string_view text = password.view();
  // The verifier takes its cost from the hash text itself. HashCostAllowed is the check that
  // bounds that cost.
  return crypto_pwhash_str_verify(hash.c_str(), text.data(), text.size()) == 0;
}

namespace {

void PutText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::vector<std::uint8_t> EncodeCharacterRecord(const PlayerSlot& slot, std::string_view storedPassword) {
  std::vector<std::uint8_t> out;
  // The extra 40 bytes are for the fixed-size tail of values.
  out.reserve(slot.name.size() + storedPassword.size() + slot.detail1.size() + slot.detail2.size() +
              slot.detail3.size() + slot.detail4.size() + slot.detail5.size() + 40);
  // The texts are joined with no length or separator between them. A reader can find where they
  // end only from the hash text's own form and the tail, which is what ScanCharacterFile does.
  PutText(out, slot.name);
  PutText(out, storedPassword);
  PutText(out, slot.detail1);
  PutText(out, slot.detail3);  // detail3 comes before detail2 in the record
  PutText(out, slot.detail2);
  PutText(out, slot.detail4);
  PutText(out, slot.detail5);
  PutByte(out, slot.flag1);
  PutByte(out, slot.flag2);
  PutByte(out, slot.flag3);
  for (std::uint8_t v : slot.smallValues) PutByte(out, v);
  PutFixed16(out, slot.value1);
  PutFixed16(out, slot.value2);
  for (std::uint16_t v : slot.extraValues) PutFixed16(out, v);
  PutFixed16(out, slot.x);
  PutFixed16(out, slot.y);
  PutFixed32(out, slot.bigValue);
  PutFixed16(out, slot.value3);
  return out;
}

namespace {

// Writes one record whole or not at all (as far as the disk allows): a part
// that got in is cut off again.
Status AppendOne(int fd, const std::string& path, const std::vector<std::uint8_t>& record) {
  // The size before the append, so that a record cut short by a full disk can
  // be taken back off again.
  struct stat before {};
  // If fstat fails, only the rollback is lost; the write is still tried.
  const bool sizeKnown = ::fstat(fd, &before) == 0;
  std::size_t done = 0;
  // `done` tells how much of the record reached the file, so a part that got in is cut off only
  // when there is one.
  if (const int error = WriteAll(fd, record.data(), record.size(), &done)) {
    // Best effort: a failed truncation leaves the half record, which the
    // failure reported here already warns of.
    if (done > 0 && sizeKnown) (void)!::ftruncate(fd, before.st_size);
    return Status::Error(Status::Step::kWrite, path, error);
  }
  return Status::Ok();
}

}  // namespace

std::vector<Status> AppendCharacterRecords(const std::string& path,
                                           const std::vector<std::vector<std::uint8_t>>& records) {
  // Every outcome starts ok. failAll overwrites only those still ok, so a record that already
  // failed in its own write keeps that reason.
  std::vector<Status> outcomes(records.size());
  auto failAll = [&](const Status& status) {
    for (Status& s : outcomes) {
      if (s.ok()) s = status;
    }
    return outcomes;
  };
  // A file made here is durable only once its folder entry is flushed too.
  bool created = false;
  // The file is opened first without O_CREAT, so `created` is true only when this call made the
  // file. O_APPEND places each write at the current end.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) {
    // Creation is tried only when the file is missing. Any other open error falls through to the
    // next check.
    fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kCharacterFileMode));
    created = fd.valid();
  }
  if (!fd.valid()) return failAll(Status::Error(Status::Step::kOpen, path, errno));

  bool anyWritten = false;
  // A failed record does not stop the loop: the records after it are still written.
  for (std::size_t i = 0; i < records.size(); ++i) {
    outcomes[i] = AppendOne(fd.get(), path, records[i]);
    anyWritten = anyWritten || outcomes[i].ok();
  }
  // One flush for the whole group: a record counts as stored only after it.
  if (anyWritten && ::fdatasync(fd.get()) != 0) return failAll(Status::Error(Status::Step::kSync, path, errno));
  // Close is checked because a write error may show up only there.
  if (!fd.Close()) return failAll(Status::Error(Status::Step::kClose, path, errno));
  // The folder is flushed only for a new file, so that its entry survives as well as its data.
  if (created) {
    const std::string dir = DirectoryOf(path);
    if (const StepError synced = SyncFolder(dir.c_str()); !synced.ok())
      return failAll(Status::Error(synced.step, dir, synced.errorCode));
  }
  return outcomes;
}

// ---- Reading the file back --------------------------------------------------------

const std::array<std::uint8_t, 40> kCreatedRecordTail = {
    0x01, 0x00, 0x00,                                // flag1, flag2, flag3
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,        // smallValues
    0x64, 0x00, 0x32, 0x00,                          // value1, value2
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // extraValues
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x64, 0x00, 0x64, 0x00,                          // x, y
    0x64, 0x00, 0x00, 0x00,                          // bigValue
    0xFA, 0x00,                                      // value3
};

bool HashCostAllowed(const HashCost& cost) {
  // Example: m=19456,t=2,p=1 passes. The same text with p=4, or with t=0, does not.
  return cost.lanes == 1 && cost.passes >= 1 && cost.passes <= kMaxHashPasses && cost.memoryKiB <= kMaxHashMemoryKiB;
}

namespace {

// The salt and hash lengths of the text libsodium writes: 16 and 32 bytes
// in base64 without padding.
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 43;

bool IsBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Reads `literal` at `at`.
bool Expect(std::string_view text, std::size_t& at, std::string_view literal) {
  // substr clamps at the end of the text, so a literal running past the end compares unequal. `at`
  // never passes the size, because it moves only by lengths that matched.
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// Reads 1 to 10 decimal digits at `at`.
bool Number(std::string_view text, std::size_t& at, unsigned long long* value) {
  std::size_t digits = 0;
  *value = 0;
  // At most ten digits are read, which keeps the value below 10^10 with no overflow.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
    *value = *value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  // A digit right after the tenth makes the whole number fail instead of being cut. "19456," reads
  // 19456 and stops at the ','.
  return digits > 0 && !(at < text.size() && text[at] >= '0' && text[at] <= '9');
}

bool Base64Run(std::string_view text, std::size_t& at, std::size_t count) {
  // `at` is at most the size here, so the subtraction cannot wrap.
  if (text.size() - at < count) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (!IsBase64(text[at + k])) return false;
  }
  at += count;
  return true;
}

}  // namespace

std::optional<std::size_t> Argon2idTextLength(std::string_view text, HashCost* cost) {
  HashCost read;
  std::size_t at = 0;
  // The parts are read in order and `at` ends just after the hash. Example: m=19456,t=2,p=1 gives
  // 17+5+3+1+3+1+1+22+1+43 = 97 characters.
  if (!Expect(text, at, "$argon2id$v=19$m=") || !Number(text, at, &read.memoryKiB) || !Expect(text, at, ",t=") ||
      !Number(text, at, &read.passes) || !Expect(text, at, ",p=") || !Number(text, at, &read.lanes) ||
      !Expect(text, at, "$") || !Base64Run(text, at, kSaltChars) || !Expect(text, at, "$") ||
      !Base64Run(text, at, kHashChars)) {
    return std::nullopt;
  }
  // The cost is written only when the whole text parsed.
  if (cost) *cost = read;
  return at;
}

CharacterFileScan ScanCharacterFile(std::span<const std::uint8_t> bytes) {
  CharacterFileScan scan;
  std::size_t start = 0;
  for (;;) {
    // Each search starts after the previous record's tail, so every record runs from `start` to
    // the end of the next tail.
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(),
                                   kCreatedRecordTail.begin(), kCreatedRecordTail.end());
    if (found == bytes.end()) break;
    const std::size_t tailAt = static_cast<std::size_t>(found - bytes.begin());
    const std::size_t end = tailAt + kCreatedRecordTail.size();
    const std::string_view texts(reinterpret_cast<const char*>(bytes.data()) + start, tailAt - start);
    // The name is at most one name field long; the hash text follows it.
    bool whole = false;
    // Only a '$' within the first name-field bytes can end the name. A '$' at position 0 gives an
    // empty name.
    const std::size_t lastNameEnd = std::min(texts.size(), packet::kNameFieldSize);
    // The candidates are tried from the left and the first that parses wins, so a name holding '$'
    // is read as shorter if a hash text could start there.
    for (std::size_t nameEnd = 0; nameEnd <= lastNameEnd && !whole; ++nameEnd) {
      if (nameEnd >= texts.size() || texts[nameEnd] != '$') continue;
      HashCost cost;
      // The detail texts after the hash are not checked, only skipped as part of the record.
      if (const auto length = Argon2idTextLength(texts.substr(nameEnd), &cost)) {
        StoredCharacter character;
        character.name = std::string(texts.substr(0, nameEnd));
        character.hash = std::string(texts.substr(nameEnd, *length));
        character.hashUsable = HashCostAllowed(cost);
        // The offset and size cover the whole record. WithReplacedHash finds the hash at offset
        // plus name length.
        character.offset = start;
        character.size = end - start;
        scan.characters.push_back(std::move(character));
        whole = true;
      }
    }
    // A record without a readable name and hash still uses up its bytes up to the tail, so the
    // scan goes on after it.
    if (!whole) scan.damaged.push_back({start, end - start});
    start = end;
  }
  // The end of the last tail, or 0 when no tail was found. Every byte after it is torn.
  scan.wholeBytes = start;
  return scan;
}

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    // Only A to Z change. Bytes of a multi-byte UTF-8 letter stay as they are, so "Ä" and "ä" stay
    // different.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

Status ReadCharacterFile(const std::string& path, std::vector<std::uint8_t>* bytes, bool* exists) {
  // Cleared first, so a missing file returns no bytes. A read error later leaves the part read so
  // far.
  bytes->clear();
  *exists = false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Error(Status::Step::kOpen, path, errno);
  }
  *exists = true;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(Status::Step::kRead, path, errno);
    if (n == 0) break;
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  return Status::Ok();
}

Status SetTornRecordAside(const std::string& path, std::size_t wholeBytes, std::span<const std::uint8_t> torn,
                          std::string* aside) {
  // The name carries the current time to the second. A second copy in the same second becomes
  // base-2, base-3 and so on, up to 100 names.
  const std::string base = path + ".torn-" + FormatUtc(std::chrono::system_clock::now(), UtcStyle::kFileStamp);
  UniqueFd copy;
  for (int attempt = 1; attempt <= 100 && !copy.valid(); ++attempt) {
    *aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // Never replaces a file, and never follows a link planted at the name.
    copy.Reset(::open(aside->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCharacterFileMode));
    // Only a name already taken moves on to the next name. Any other error ends the call.
    if (!copy.valid() && errno != EEXIST) return Status::Error(Status::Step::kCreate, *aside, errno);
  }
  // When all 100 names are taken, the call fails as EEXIST.
  if (!copy.valid()) return Status::Error(Status::Step::kCreate, *aside, EEXIST);
  if (const int error = WriteAll(copy.get(), torn.data(), torn.size())) return Status::Error(Status::Step::kWrite, *aside, error);
  if (::fsync(copy.get()) != 0) return Status::Error(Status::Step::kSync, *aside, errno);
  if (!copy.Close()) return Status::Error(Status::Step::kClose, *aside, errno);

  // Only once the copy is durable is the file cut back.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return Status::Error(Status::Step::kOpen, path, errno);
  // A truncation failure is reported as a kWrite step.
  if (::ftruncate(file.get(), static_cast<off_t>(wholeBytes)) != 0) return Status::Error(Status::Step::kWrite, path, errno);
  if (::fsync(file.get()) != 0) return Status::Error(Status::Step::kSync, path, errno);
  if (!file.Close()) return Status::Error(Status::Step::kClose, path, errno);
  const std::string dir = DirectoryOf(path);
  // The folder flush makes the new copy's entry durable.
  if (const StepError synced = SyncFolder(dir.c_str()); !synced.ok()) return Status::Error(synced.step, dir, synced.errorCode);
  return Status::Ok();
}

Status NarrowCharacterFileMode(const std::string& path, mode_t* oldMode, bool* narrowed) {
  *narrowed = false;
  *oldMode = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Error(Status::Step::kStat, path, errno);
  }
  *oldMode = info.st_mode & 07777;
  // Only a regular file with some group or other bit is changed. 0644 becomes 0600 and 0755
  // becomes 0700, and any setuid, setgid or sticky bits are kept.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return Status::Ok();
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return Status::Error(Status::Step::kChmod, path, errno);
  *narrowed = true;
  return Status::Ok();
}

// ---- Replacing one account's password ----------------------------------------------

std::vector<std::uint8_t> WithReplacedHash(std::span<const std::uint8_t> bytes, const StoredCharacter& character,
                                           std::string_view hash) {
  // This relies on the record layout, where the hash starts right after the name. Offset 100, a
  // 5-byte name and a 97-byte hash give bytes 105 to 202.
  const std::size_t hashAt = character.offset + character.name.size();
  const std::size_t hashEnd = hashAt + character.hash.size();
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() - character.hash.size() + hash.size());
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(hashAt));
  out.insert(out.end(), hash.begin(), hash.end());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(hashEnd), bytes.end());
  return out;
}

Status ReplaceCharacterFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A name of its own for each try: a file left by a crash in the middle of
  // an earlier rewrite, or planted there, is never opened.
  std::string temporary;
  UniqueFd fd;
  // Each try uses a fresh 12-hex-digit random suffix; an existing name just leads to another try.
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    unsigned char random[6];
    randombytes_buf(random, sizeof random);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    temporary = path + ".new-" + suffix;
    fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCharacterFileMode));
    if (!fd.valid() && errno != EEXIST) return Status::Error(Status::Step::kCreate, temporary, errno);
  }
  if (!fd.valid()) return Status::Error(Status::Step::kCreate, temporary, EEXIST);

  // Release hands the descriptor to AbandonReplacement, so the UniqueFd does not close it a second
  // time.
  auto fail = [&](Status::Step step, int error) {
    AbandonReplacement(fd.Release(), temporary.c_str());
    return Status::Error(step, temporary, error);
  };
  // The umask may only have narrowed the mode; this makes it exactly 0600.
  if (::fchmod(fd.get(), kCharacterFileMode) != 0) return fail(Status::Step::kChmod, errno);
  if (const int error = WriteAll(fd.get(), bytes.data(), bytes.size())) return fail(Status::Step::kWrite, error);
  const std::string dir = DirectoryOf(path);
  // The descriptor goes to CommitReplacement, which from here on owns it.
  const StepError committed = CommitReplacement(fd.Release(), temporary.c_str(), path.c_str(), dir.c_str());
  // The subject follows the step: a failed rename names the target, the folder steps name the
  // folder, and every other step names the temporary file.
  switch (committed.step) {
    case Status::Step::kNone: return Status::Ok();
    case Status::Step::kRename: return Status::Error(committed.step, path, committed.errorCode);
    case Status::Step::kOpenFolder:
    case Status::Step::kSyncFolder: return Status::Error(committed.step, dir, committed.errorCode);
    default: return Status::Error(committed.step, temporary, committed.errorCode);
  }
}
