#include "app/ctl/PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void WipeBytes(void* data, std::size_t size) { ::explicit_bzero(data, size); }

PasswordInput::~PasswordInput() { WipeBytes(bytes.data(), bytes.size()); }

namespace {

// Bytes of a line beyond this are not waited for: no password is that long.
constexpr std::size_t kMaxLineBytes = 4096;

}  // namespace

PasswordInput ReadPasswordLine(int fd, const std::string& prompt) {
  PasswordInput input;
  termios saved{};
  const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    (void)!::write(STDERR_FILENO, prompt.data(), prompt.size());
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    (void)::tcsetattr(fd, TCSAFLUSH, &quiet);
  }

  bool sawAny = false;
  bool zeroByte = false;
  bool lastWasReturn = false;  // the byte before the current one was '\r', not counted yet
  bool readFailed = false;
  int readError = 0;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readFailed = true;
      readError = errno;
      break;
    }
    if (n == 0) break;
    sawAny = true;
    if (c == '\n') break;
    if (lastWasReturn) {
      // The '\r' was part of the line after all.
      if (input.size < input.bytes.size()) input.bytes[input.size++] = '\r';
      ++input.lineBytes;
      lastWasReturn = false;
    }
    if (c == '\r') {
      lastWasReturn = true;
    } else {
      if (c == '\0') zeroByte = true;
      if (input.size < input.bytes.size()) input.bytes[input.size++] = c;
      ++input.lineBytes;
    }
    WipeBytes(&c, sizeof c);
    if (input.lineBytes > kMaxLineBytes) break;
  }
  if (terminal) (void)::tcsetattr(fd, TCSAFLUSH, &saved);

  if (readFailed) {
    input.error = std::string("standard input cannot be read: ") + std::strerror(readError);
  } else if (!sawAny) {
    input.error = "no password on standard input";
  } else if (input.lineBytes > kMaxLineBytes) {
    input.error = "the password line is longer than 4096 bytes";
  } else if (input.size == 0) {
    input.error = "the password is empty";
  } else if (zeroByte) {
    input.error = "the password holds a zero byte, which no client can send";
  }
  if (!input.error.empty()) {
    WipeBytes(input.bytes.data(), input.bytes.size());
    input.size = 0;
  }
  return input;
}
