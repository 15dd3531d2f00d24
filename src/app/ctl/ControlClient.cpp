/*
 * Carries out one exchange with the control socket: ExchangeWithServer fixes a single deadline,
 * then Connect, SendLine and ReadAnswer run in that order against it, so the timeout bounds the
 * whole exchange rather than each step. The socket is non-blocking, so each step polls for the
 * milliseconds still left and retries on EINTR. The first failing step ends the exchange with a
 * ControlExchange left at kNoAnswer, carrying a short reason and, where one applies, errno. The
 * socket is held by ExchangeWithServer's UniqueFd throughout.
 */
#include "app/ctl/ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "app/ControlProtocol.h"
#include "app/ctl/PasswordInput.h"
#include "base/UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so a deadline 0.3 ms away still gives poll 1 ms instead of 0, which would return at
// once; a deadline already passed gives 0.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The outcome stays at its default kNoAnswer; errorCode 0 means no system error applies, as for a
// time-out.
ControlExchange NoAnswer(std::string reason, int errorCode = 0) {
  ControlExchange exchange;
  exchange.reason = std::move(reason);
  exchange.errorCode = errorCode;
  return exchange;
}

// A connection to the socket at `path` in `*fd`; the failure, if any.
std::optional<ControlExchange> Connect(const std::string& path, Clock::time_point deadline, UniqueFd* fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of exactly sizeof sun_path bytes is
  // refused as well.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return NoAnswer("the socket path is empty or too long", ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // SOCK_NONBLOCK makes connect report EAGAIN instead of blocking, which the loop below turns into
  // bounded retries.
  fd->Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return NoAnswer("no socket", errno);
  // A server whose queue is full answers EAGAIN: it is tried again until
  // the deadline rather than waited for without end.
  for (;;) {
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return NoAnswer("cannot connect", errno);
    if (MillisecondsLeft(deadline) == 0) return NoAnswer("the server takes no connection (time-out)");
    // The sleep comes after the deadline check, so the time-out answer can come at most about 20
    // ms after the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends `line` and its '\n'; the failure, if any.
std::optional<ControlExchange> SendLine(int fd, const std::string& line, Clock::time_point deadline) {
  std::string request;
  request.reserve(line.size() + 1);
  request.append(line).push_back('\n');
  // The line may carry a new password: wiped on every way out.
  struct Wiper {
    std::string& text;
    ~Wiper() { WipeBytes(text.data(), text.size()); }
  } wiper{request};
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a peer that already closed show up as an EPIPE error here instead of a
    // SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return NoAnswer("the command could not be sent", errno);
    // Reached when send wrote nothing or reported EAGAIN: the loop waits for room in the socket's
    // buffer, then sends the rest.
    pollfd p{fd, POLLOUT, 0};
    // Only a poll that finds nothing ready in the time left ends the send as a time-out; any other
    // result goes back to send, which reports a real error itself.
    if (::poll(&p, 1, MillisecondsLeft(deadline)) == 0) return NoAnswer("the command could not be sent (time-out)");
  }
  return std::nullopt;
}

// Moves the complete lines of `pending` into `exchange`; true once the
// closing `ok` or `error=` line was among them.
bool TakeAnswerLines(std::string& pending, ControlExchange& exchange) {
  std::size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    // Only complete lines are taken; a partial last line stays in pending until more bytes arrive.
    std::string answerLine = pending.substr(0, end);
    pending.erase(0, end + 1);
    // The whole line must equal the ok marker; bytes after the closing line stay in pending and
    // are not read.
    if (answerLine == kControlOk) {
      exchange.outcome = ControlExchange::Outcome::kOk;
      return true;
    }
    if (answerLine.starts_with(kControlErrorPrefix)) {
      exchange.outcome = ControlExchange::Outcome::kDaemonError;
      exchange.errorLine = std::move(answerLine);
      return true;
    }
    exchange.lines.push_back(std::move(answerLine));
  }
  return false;
}

// TakeAnswerLines runs before the first poll; with pending empty it returns false, so reading
// always starts with a wait for data.
ControlExchange ReadAnswer(int fd, Clock::time_point deadline) {
  ControlExchange exchange;
  std::string pending;
  char buffer[4096];
  while (!TakeAnswerLines(pending, exchange)) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero is the time-out; a poll error other than EINTR gets the same answer, without errno.
    if (ready <= 0) return NoAnswer("no complete answer in time (time-out)");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return NoAnswer("the answer could not be read", errno);
    // A close before the closing line returns a fresh NoAnswer, so the lines already collected are
    // dropped.
    if (n == 0) return NoAnswer("the server closed the connection before its answer was complete");
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return exchange;
}

}  // namespace

ControlExchange ExchangeWithServer(const std::string& path, const std::string& line, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  UniqueFd fd;
  if (std::optional<ControlExchange> failed = Connect(path, deadline, &fd)) return std::move(*failed);
  if (std::optional<ControlExchange> failed = SendLine(fd.get(), line, deadline)) return std::move(*failed);
  return ReadAnswer(fd.get(), deadline);
}
