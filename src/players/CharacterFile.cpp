#include "players/CharacterFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> HashPassword(std::string_view password) {
  if (sodium_init() < 0) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPasswordHashPasses, kPasswordHashMemory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

namespace {

void PutText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void PutU8(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
void PutU16(std::vector<std::uint8_t>& out, unsigned v) {
  PutU8(out, v & 0xFF);
  PutU8(out, (v >> 8) & 0xFF);
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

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
  PutU8(out, slot.flag1);
  PutU8(out, slot.flag2);
  PutU8(out, slot.flag3);
  for (std::uint8_t v : slot.smallValues) PutU8(out, v);
  PutU16(out, slot.value1);
  PutU16(out, slot.value2);
  for (std::uint16_t v : slot.extraValues) PutU16(out, v);
  PutU16(out, slot.x);
  PutU16(out, slot.y);
  PutU32(out, slot.bigValue);
  PutU16(out, slot.value3);
  return out;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes one record whole or not at all (as far as the disk allows): a part
// that got in is cut off again.
Status AppendOne(int fd, const std::string& path, const std::vector<std::uint8_t>& record) {
  struct stat before {};
  const bool sizeKnown = ::fstat(fd, &before) == 0;
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (done > 0 && sizeKnown) (void)!::ftruncate(fd, before.st_size);
      return Status::Error(Status::Step::kWrite, path, error);
    }
    done += static_cast<std::size_t>(n);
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) return failAll(Status::Error(Status::Step::kOpen, path, errno));

  bool anyWritten = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    outcomes[i] = AppendOne(fd, path, records[i]);
    anyWritten = anyWritten || outcomes[i].ok();
  }
  // One flush for the whole group: a record counts as stored only after it.
  if (anyWritten && ::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return failAll(Status::Error(Status::Step::kSync, path, error));
  }
  if (::close(fd) != 0) return failAll(Status::Error(Status::Step::kClose, path, errno));
  if (created) {
    const std::string dir = DirectoryOf(path);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return failAll(Status::Error(Status::Step::kOpenFolder, dir, errno));
    const bool synced = ::fsync(dirFd) == 0;
    const int error = errno;
    ::close(dirFd);
    if (!synced) return failAll(Status::Error(Status::Step::kSyncFolder, dir, error));
  }
  return outcomes;
}

std::string DescribeCharacterFailure(const Status& status) {
  const std::string file = "\"" + status.subject() + "\"";
  const std::string reason = ": " + status.SystemMessage();
  switch (status.step()) {
    case Status::Step::kHash: return "Passwort-Hash fehlgeschlagen!";
    case Status::Step::kOpen: return file + " kann nicht geöffnet werden" + reason;
    case Status::Step::kWrite: return file + " kann nicht geschrieben werden" + reason;
    case Status::Step::kSync: return file + " kann nicht gesichert werden" + reason;
    case Status::Step::kClose: return file + " kann nicht geschlossen werden" + reason;
    case Status::Step::kOpenFolder: return "Ordner " + file + " kann nicht geöffnet werden" + reason;
    case Status::Step::kSyncFolder: return "Ordner " + file + " kann nicht gesichert werden" + reason;
    default: return file + reason;
  }
}
