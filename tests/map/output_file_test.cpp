// quellmoor-map's pictures reach the disk before they take the picture's
// name: the file is flushed, renamed, and its folder flushed, in that order.
// This program puts its own fsync and rename in front of the C library's to
// see the order; a failing write leaves neither picture nor temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tools/map/OutputFile.h"

namespace {

// What reached the system, in order: "fsync FILE", "fsync-folder FOLDER",
// "rename FROM TO".
std::vector<std::string> calls;

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  calls.push_back((folder ? "fsync-folder " : "fsync ") + PathOf(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
  calls.push_back(std::string("rename ") + from + " " + to);
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

namespace fs = std::filesystem;

TEST(OutputFile, IsFlushedThenRenamedThenItsFolderFlushed) {
  TempDir dir;
  const std::string picture = fs::canonical(dir.path()).string() + "/world.png";
  calls.clear();
  ASSERT_TRUE(WriteOutputFile(picture, {1, 2, 3}).ok());
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + picture + ".tmp", "rename " + picture + ".tmp " + picture,
                                             "fsync-folder " + fs::path(picture).parent_path().string()}));
  EXPECT_EQ(ReadFile(picture), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(OutputFile, AFailedWriteLeavesNoPictureAndNoTemporary) {
  TempDir dir;
  const std::string picture = dir.File("world.png");
  // In a child that may write files of 100 bytes at most (the disk "fills up").
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const Status written = WriteOutputFile(picture, std::vector<std::uint8_t>(1000, 7));
    ::_exit(written.step() == Status::Step::kWrite && written.subject() == picture && written.errorCode() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_FALSE(fs::exists(picture + ".tmp"));
}

}  // namespace
