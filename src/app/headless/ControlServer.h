// ControlServer: the unattended server's local control socket, a Unix stream
// listener whose file permissions are its access control. It reads command
// lines from its clients and writes back the answers the daemon gives, all
// from the daemon's own poll loop and without ever waiting on a client: every
// socket is non-blocking, a half line waits in its client's inbox, an answer
// the client does not take waits in its outbox, and each of them is bounded
// in size and time. What the commands mean is no concern of this class.
//
// The exchange is app/ControlProtocol.h's. A client may send another line
// after an answer; lines that arrive while one is being answered wait their
// turn.
#pragma once

#include <sys/types.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ControlProtocol.h"
#include "app/headless/EventLoop.h"
#include "base/Status.h"
#include "base/UniqueFd.h"

// More clients at once are refused with an error line.
inline constexpr std::size_t kMaxControlClients = 8;
// A client that has sent no complete line this long after connecting or
// after its last answer is dropped with an error line.
inline constexpr std::chrono::seconds kControlIdleTimeout{5};
// An answer the client has taken nothing of for this long, or that has piled
// up beyond kMaxControlOutput, drops the client.
inline constexpr std::chrono::seconds kControlSendTimeout{5};
inline constexpr std::size_t kMaxControlOutput = 256 * 1024;
// Commands served per second, all clients together, after a first burst:
// far more than any operator or script asks, and little enough that a
// client sending without pause cannot take the game's processor away.
// Lines beyond it wait in the socket; nothing is dropped.
inline constexpr double kControlCommandsPerSecond = 500;
inline constexpr double kControlCommandBurst = 50;

// Names one control client for as long as it is connected; never reused.
using ControlClientId = std::uint64_t;

// One line logged by the control server about its clients (a refusal, a
// time-out, an over-long line): the reason word and a message.
struct ControlClientNote {
  ControlClientId client = 0;
  std::string reason;
  std::string message;
};

class ControlServer {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // A complete line from `client`, without its '\n' (and a '\r' before it).
  // The client gets no further line delivered until SendAnswer(client, ...).
  using LineHandler = std::function<void(ControlClientId client, std::string_view line)>;
  using NoteHandler = std::function<void(const ControlClientNote& note)>;

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens at `path` with mode 0660. A socket file that no process listens
  // on any more (left by a run that crashed) is replaced; anything else at
  // `path` (a file of another kind, a socket a running server answers on)
  // is left alone and the open fails: kBind with EEXIST or EADDRINUSE, and
  // `why` tells which in a few words. Other failures carry their step
  // (kAddress for a path too long for a socket's address, kStat, kConnect
  // when the socket in the way cannot be tried, kUnlink, kSocket, kBind,
  // kChmod, kListen) and errno. On success `why` is empty, or says
  // that a stale socket was replaced. REQUIRES: not open yet.
  Status Open(const std::string& path, std::string* why);
  bool open() const { return listener_.valid(); }
  const std::string& path() const { return path_; }
  // Gives waiting answers one more try without waiting, closes every client
  // and the listener and removes the socket file, if it is still the one
  // this server made.
  void Close();

  void SetLineHandler(LineHandler handler) { onLine_ = std::move(handler); }
  void SetNoteHandler(NoteHandler handler) { onNote_ = std::move(handler); }
  // The time source for the time-outs; tests move it forward.
  void SetNowFunction(std::function<SteadyTime()> now) { now_ = std::move(now); }

  // Registers with `loop`: from then on the loop polls the listener and
  // every client and serves them on each of its turns (the time-outs too),
  // until Close(). `loop` must outlive the registration. REQUIRES: open().
  void Attach(EventLoop& loop);

  // The same pass by hand, without a loop: AddPollFds, poll(2), RunPass.
  // Appends the descriptors to watch, each with the events it waits for.
  void AddPollFds(std::vector<pollfd>& fds) const;
  // When a complete line waits that was not handed on yet: the milliseconds
  // until it may be (0: at once; more while the command rate is spent), for
  // the caller's poll time-out. -1 when no line waits.
  int MillisecondsUntilWork() const;
  // One pass over what the descriptors from AddPollFds reported (`fds` as poll(2)
  // left them): accepts, reads, hands at most one line per client on, writes
  // waiting answers and drops clients whose time ran out. Call it on every
  // turn of the loop, also when poll found nothing: the time-outs are
  // checked here.
  void RunPass(const std::vector<pollfd>& fds);

  // The whole answer to the line handed on for `client` (logfmt lines, each
  // ending in '\n', the last `ok` or `error=...`). An unknown client (gone
  // meanwhile) is ignored.
  void SendAnswer(ControlClientId client, std::string_view text);

  std::size_t clientCount() const { return clients_.size(); }

 private:
  struct Client {
    ControlClientId id = 0;
    UniqueFd socket;
    std::string inbox;             // bytes received, not yet handed on as lines
    std::string outbox;            // answer bytes the client has not taken yet
    std::size_t outboxSent = 0;    // of `outbox`, already sent
    bool awaitingAnswer = false;   // a line was handed on and is not answered yet
    bool closeWhenSent = false;    // drop the client once the outbox is empty
    bool peerClosed = false;       // the client sent its end of stream
    bool gone = false;             // to be removed at the end of this pass
    SteadyTime idleSince{};        // connected, or answered last
    SteadyTime lastSendProgress{}; // when the client last took answer bytes
  };

  void AcceptClients();
  // Reads what is there; false when the client must go.
  bool ReadFrom(Client& client);
  // Hands on the next complete line, if the client may have one.
  void HandOnLine(Client& client);
  void Flush(Client& client);
  // Takes the first `length` bytes (a handled line) off the inbox and
  // zeroes where they were.
  void ConsumeLine(Client& client, std::size_t length);
  // Zeroes and empties the inbox of a client that goes.
  void WipeInbox(Client& client);
  // Writes an error line with `message` without waiting, then drops the
  // client; the note says `reason`.
  void Refuse(Client& client, std::string_view reason, std::string_view message);
  Client* Find(ControlClientId id);
  void Note(ControlClientId client, std::string_view reason, std::string_view message);
  SteadyTime Now() const;
  // The commands that may run now, the rate's allowance added up to `at`.
  double TokensAt(SteadyTime at) const;

  // Before the loop's poll: registers this turn's descriptors, and says
  // when a waiting line may be handed on.
  std::optional<SteadyTime> PrepareTurn();
  void Detach();

  EventLoop* loop_ = nullptr;
  std::vector<EventLoop::Id> loopIds_;   // the prepare and check hooks
  std::vector<EventLoop::Id> watchIds_;  // this turn's descriptors
  std::vector<pollfd> polled_;           // this turn's descriptors, as the loop reported them

  std::string path_;
  UniqueFd listener_;
  dev_t socketDevice_ = 0;  // the socket file made by Open, to remove only that
  ino_t socketInode_ = 0;
  std::vector<Client> clients_;
  ControlClientId nextId_ = 1;
  double tokens_ = kControlCommandBurst;  // commands allowed as of tokensAt_
  SteadyTime tokensAt_{};
  LineHandler onLine_;
  NoteHandler onNote_;
  std::function<SteadyTime()> now_;
};
