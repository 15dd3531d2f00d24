/*
 * Writes the bytes to path + ".tmp" and commits that file over path through FileOps; a failed
 * write abandons the temporary file. Each error Status names path rather than the temporary file,
 * along with the failed step and the system's error code.
 */
#include "tools/map/OutputFile.h"

#include <cerrno>

#include "base/FileOps.h"

Status WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = OpenReplacement(temporary.c_str(), 0644);
  if (fd < 0) return Status::Error(Status::Step::kCreate, path, errno);
  if (const int error = WriteAll(fd, bytes.data(), bytes.size())) {
    AbandonReplacement(fd, temporary.c_str());
    return Status::Error(Status::Step::kWrite, path, error);
  }
  const std::string folder = DirectoryOf(path);
  const StepError committed = CommitReplacement(fd, temporary.c_str(), path.c_str(), folder.c_str());
  return committed.ok() ? Status::Ok() : Status::Error(committed.step, path, committed.errorCode);
}
