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

// While it lives, a terminal at `fd` does not echo what is typed (the line
// break still shows); the prompt goes to stderr first. Nothing for a pipe.
class QuietTerminal {
 public:
  QuietTerminal(int fd, const std::string& prompt) : fd_(fd) {
    terminal_ = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved_) == 0;
    if (!terminal_) return;
    (void)!::write(STDERR_FILENO, prompt.data(), prompt.size());
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    (void)::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    if (terminal_) (void)::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  int fd_;
  bool terminal_ = false;
  termios saved_{};
};

// What reading the line came to, besides its bytes.
struct LineRead {
  bool sawAny = false;
  bool zeroByte = false;
  int readError = -1;  // errno of a failed read; -1 when none failed
};

void Keep(PasswordInput& input, char c) {
  if (input.size < input.bytes.size()) input.bytes[input.size++] = c;
  ++input.lineBytes;
}

// Reads one line byte by byte (nothing beyond it is taken from `fd`) into
// `input`: a '\r' before the '\n' is not part of it.
LineRead ReadLine(int fd, PasswordInput& input) {
  LineRead read;
  bool lastWasReturn = false;  // the byte before the current one was '\r', not counted yet
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read.readError = errno;
    if (n <= 0) break;
    read.sawAny = true;
    if (c == '\n') break;
    // A '\r' not followed by the line break was part of the line after all.
    if (lastWasReturn) Keep(input, '\r');
    lastWasReturn = c == '\r';
    if (!lastWasReturn) Keep(input, c);
    read.zeroByte = read.zeroByte || c == '\0';
    WipeBytes(&c, sizeof c);
    if (input.lineBytes > kMaxLineBytes) break;
  }
  return read;
}

std::string Complaint(const LineRead& read, const PasswordInput& input) {
  if (read.readError >= 0) return std::string("standard input cannot be read: ") + std::strerror(read.readError);
  if (!read.sawAny) return "no password on standard input";
  if (input.lineBytes > kMaxLineBytes) return "the password line is longer than 4096 bytes";
  if (input.size == 0) return "the password is empty";
  if (read.zeroByte) return "the password holds a zero byte, which no client can send";
  return {};
}

}  // namespace

PasswordInput ReadPasswordLine(int fd, const std::string& prompt) {
  PasswordInput input;
  LineRead read;
  {
    const QuietTerminal quiet(fd, prompt);
    read = ReadLine(fd, input);
  }
  input.error = Complaint(read, input);
  if (!input.error.empty()) {
    WipeBytes(input.bytes.data(), input.bytes.size());
    input.size = 0;
  }
  return input;
}
