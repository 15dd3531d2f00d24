#include "players/CharacterFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileOps.h"
#include "base/UniqueFd.h"
#include "wire/Coding.h"

Status HashPassword(std::string_view password, std::string& hash) {
  if (sodium_init() < 0) return Status::Error(Status::Step::kHash, "libsodium", 0);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPasswordHashPasses, kPasswordHashMemory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Status::Error(Status::Step::kHash, "Argon2id", ENOMEM);
  }
  hash = out;
  return Status::Ok();
}

namespace {

void PutText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::vector<std::uint8_t> EncodeCharacterRecord(const PlayerSlot& slot, std::string_view storedPassword) {
  std::vector<std::uint8_t> out;
  out.reserve(slot.name.size() + storedPassword.size() + slot.detail1.size() + slot.detail2.size() +
              slot.detail3.size() + slot.detail4.size() + slot.detail5.size() + 40);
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
  const bool sizeKnown = ::fstat(fd, &before) == 0;
  std::size_t done = 0;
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
  std::vector<Status> outcomes(records.size());
  auto failAll = [&](const Status& status) {
    for (Status& s : outcomes) {
      if (s.ok()) s = status;
    }
    return outcomes;
  };
  // A file made here is durable only once its folder entry is flushed too.
  bool created = false;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) {
    fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    created = fd.valid();
  }
  if (!fd.valid()) return failAll(Status::Error(Status::Step::kOpen, path, errno));

  bool anyWritten = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    outcomes[i] = AppendOne(fd.get(), path, records[i]);
    anyWritten = anyWritten || outcomes[i].ok();
  }
  // One flush for the whole group: a record counts as stored only after it.
  if (anyWritten && ::fdatasync(fd.get()) != 0) return failAll(Status::Error(Status::Step::kSync, path, errno));
  if (!fd.Close()) return failAll(Status::Error(Status::Step::kClose, path, errno));
  if (created) {
    const std::string dir = DirectoryOf(path);
    if (const StepError synced = SyncFolder(dir.c_str()); !synced.ok())
      return failAll(Status::Error(synced.step, dir, synced.errorCode));
  }
  return outcomes;
}
