// Server: everything behind the console. It owns the listening socket, the ten
// player slots with their connections and outgoing buffers, the welcome packet
// and the world map, and does all network and game work on the caller's
// single thread. It knows no toolkit and words nothing for the operator: what
// happens (a switch-on step, an accepted client, a give-up, a save) is
// reported as a ServerEvent to the event sink, which the console words.
//
// The operations are grouped by concern, each defined in its own file of
// this folder:
//   Listener.cpp   SwitchOn, BoundPort
//   PollLoop.cpp   OnTick, AcceptClient (with the refusals' counts), PollSlot,
//                  ReceiveBytes, SendToSlot and the backlog, the stall check,
//                  KickSlot and closing a connection
//   Dispatch.cpp   DispatchPacket
//   Login.cpp      HandleLogin, HandleCreate, the verdicts of login checks,
//                  refusals, PreloadAccount
//   Accounts.cpp   LoadAccounts (the character file read back at switch-on),
//                  ChangePassword
//   GameState.cpp  SendGameState
//   Movement.cpp   HandleStep
//   Turning.cpp    HandleTurn
//   Chat.cpp       HandleChat
//   ViewRange.cpp  IsInView, BroadcastInView
//   Server.cpp     construction, the slots' state and their renewal, the map
//                  commands (SaveMap, LoadMap, the background save and its
//                  report), the character worker's outcomes, Report,
//                  AdoptConnection, sending a packet
// with three helpers of its own: BackgroundMapSave (the forked map writer, with
// MapBackup for its zstd copies), CharacterRecorder (the worker that hashes
// and stores created characters and checks logins) and LoginThrottle.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/Status.h"
#include "base/UniqueFd.h"
#include "players/PlayerSlot.h"
#include "players/Password.h"
#include "server/BackgroundMapSave.h"
#include "server/CharacterRecorder.h"
#include "server/Connection.h"
#include "server/LoginThrottle.h"
#include "server/TrafficCounters.h"
#include "server/ServerEvents.h"
#include "wire/PacketString.h"
#include "world/WorldMap.h"

// Jobs (login checks and creations) the worker may have queued at once;
// beyond it a login or creation is refused as busy.
inline constexpr int kMaxQueuedJobs = 16;

// What a slot holds, as the slot dump and the control socket tell it.
enum class SlotState {
  kFree,       // not handed out in this round
  kConnected,  // a client is connected and served
  kGone,       // the client closed or its connection failed; the server still holds the slot
  kDropped,    // the server gave the client up or an operator kicked it
};
// "free", "connected", "gone" or "dropped".
const char* SlotStateName(SlotState state);

// Where the server keeps its two files. Both lie in the working directory;
// tests and the unattended server point them elsewhere.
struct ServerFiles {
  std::string mapFile = "Server.map";
  std::string characterFile = "Spieler.dat";
};

// What ReceiveBytes returns besides a byte count: the client has closed (0),
// the receive failed (-1), or nothing has arrived yet.
inline constexpr std::ptrdiff_t kReceiveClosed = 0;
inline constexpr std::ptrdiff_t kReceiveFailed = -1;
inline constexpr std::ptrdiff_t kReceiveWouldBlock = -2;

class Server {
 public:
  explicit Server(ServerFiles files = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // ---- The console's side -------------------------------------------------

  // Every event from now on goes to `sink` (nullptr: nowhere). `sink` must
  // outlive the server or be replaced first.
  void SetEventSink(EventSink* sink) { sink_ = sink; }

  // The steps of switching on after the fields are taken: builds the listener
  // address from `addressText` (unparsable text gives 255.255.255.255, which
  // is refused at the bind) and the low 16 bits of `port`, creates, binds and
  // listens with a backlog of 2, then replaces the world map with a fresh one
  // in the start pattern. Every step is tried even after an earlier one
  // failed; each reports its event (kSocketCreated, kBound, kListening,
  // kMapCreated) with its Status. An earlier listener stays open, unused.
  // Last, the accounts are read from the character file (LoadAccounts).
  void SwitchOn(const std::string& addressText, std::int32_t port);

  // Reads the character file into the index of accounts, after every queued
  // creation is stored: narrows its mode (kCharacterFileNarrowed), sets a
  // torn last record aside and cuts it off (kTornRecordSetAside), skips
  // damaged records (kDamagedRecord), keeps each name's first record
  // (kDuplicateNames), and reports kAccountsLoaded. A missing file is an
  // empty index. A file that cannot be read leaves every login and
  // creation refused (Refusal::kNoAccounts) until a load succeeds. Before
  // the first load the index is empty and logins are checked against it.
  Status LoadAccounts();
  // True unless the last LoadAccounts could not read the file.
  bool accountsReady() const { return accountsReady_; }
  // The names of the index, in the file's order (for the operator).
  std::vector<std::string> AccountNames() const { return characters_.Names(); }
  // An operator's new password for the character `name` (exactly, else the
  // one name equal to it with ASCII case ignored): hashed on the worker,
  // the character file rewritten whole with that record's hash replaced,
  // and the index updated, so that logins checked after it use the new
  // password. Reports kPasswordChanged on a later tick, in the order of the
  // calls. The password is wiped on every path. No slot is involved: the
  // players' job limits do not apply.
  void ChangePassword(std::string name, Password password);
  // Logins are checked against the index (true, the default). false: every
  // login is taken as it comes, as on a trusted network. Creations are
  // checked either way.
  void SetCheckedLogins(bool checked) { checkedLogins_ = checked; }
  bool checkedLogins() const { return checkedLogins_; }
  // Login checks queued on the worker or being run.
  int loginChecksQueued() const { return checksInFlight_; }

  // The welcome packet sent at every login; empty until the operator sets one.
  void SetWelcomePacket(PacketString packet) { welcomePacket_ = std::move(packet); }
  const PacketString& welcomePacket() const { return welcomePacket_; }

  // "Save map": starts writing the map as it is at this moment to the map
  // file, in a child process, and returns at once; the game goes on while
  // the file is written. Ok when the save has started; kNoMap without a map
  // (nothing is touched); kBusy while an earlier save is still running
  // (nothing new is started); kCreate when no writer could be started. The
  // outcome arrives on a later tick (OnTick looks without waiting) as a
  // kMapSaved event with the file, the bytes and the duration from the
  // command until the file was durable or the save failed.
  Status StartMapSave();
  // True while a map save is being written.
  bool mapSaveRunning() const { return mapSave_.running(); }
  // True unless the map is known to equal the map file: it was loaded whole
  // from it, or saved to it successfully, and no tile was painted since.
  // False without a map (there is nothing to save).
  bool mapChangedSinceSave() const {
    return map_ != nullptr && (!savedChangeCount_ || *savedChangeCount_ != map_->changeCount());
  }
  // Each successful save from the next one on also keeps a zstd copy of the
  // saved map in "backups" beside the map file, the `keep` newest of them
  // (0: none, as at the start). Its outcome is reported as kBackupSaved right
  // after the save's kMapSaved. REQUIRES: !mapSaveRunning().
  void SetMapBackups(int keep) { mapSave_.SetBackups(files_.mapFile, keep); }
  // The writer's process id while a save runs, else 0 (for the crash test).
  pid_t mapSaveWriterPid() const { return mapSave_.writerPid(); }

  // Blocks until a running map save is durable (or failed), every queued
  // character record is flushed and every login check has its verdict, and
  // reports their events (a verdict is acted on as on a tick). Closing the
  // console and the server's shutdown call it, so that no save and no
  // creation is lost to a clean exit; tests call it to have a check done.
  void FinishBackgroundWork();

  // A save that the caller waits for (tests and benchmarks): a save already
  // running is waited for first, then StartMapSave and its outcome, which is
  // also reported as kMapSaved. kNoMap without a map.
  Status SaveMap();
  // "Load Map": reads the map file into the map (a short file fills what it
  // holds). Without a map, or while a save is still being written, no file
  // and no memory is touched and the Status is Step::kNoMap or Step::kBusy.
  // Otherwise the outcome is also reported as kMapLoaded with the file, the
  // bytes and the duration.
  Status LoadMap();

  // ---- The poll loop (PollLoop.cpp) -------------------------------------------

  // One clock tick: report finished background work (a map save, character
  // records, login verdicts) without waiting for any, flush waiting output,
  // give up stalled slots and slots without a character after kLoginTimeout,
  // close refused slots whose time has come, accept at most one client,
  // then poll every accepted slot in ascending order (but those waiting for
  // a login check or their close).
  void OnTick();
  // Takes one pending connection into the next slot, if a slot is left and
  // the listener has one waiting; reports kAccepted (and kSlotsFull with
  // the last). A failed accept uses the slot up all the same. A connection
  // from an address that holds the per-address limit's number of live slots
  // already is closed at once and takes no slot (kAcceptRefused, at most
  // once a minute per address), and the next waiting one is looked at in
  // the same call, until one takes a slot or kMaxRefusalsPerAccept were
  // refused.
  void AcceptClient();
  // At most `limit` connected slots per peer address from now on; 0 (the
  // start) for no limit. Slots that are gone or dropped do not count.
  void SetMaxPerAddress(int limit) { maxPerAddress_ = limit; }
  static constexpr int kMaxRefusalsPerAccept = 8;
  static constexpr std::chrono::seconds kRefusalReportInterval{60};
  // Reads at most one frame from slot i without waiting and dispatches it once
  // it is complete; a partial frame waits for later ticks. Urgent data gives
  // the slot up. A frame that carried a password is wiped after dispatch.
  // A slot whose login is being checked, or that was refused, is not read.
  // REQUIRES: 0 <= i <= lastAcceptedSlot().
  void PollSlot(int i);
  // One non-blocking receive on slot i into `buffer`: the byte count,
  // kReceiveClosed or kReceiveFailed (each reported as an event), or
  // kReceiveWouldBlock. REQUIRES: 0 <= i <= lastAcceptedSlot(), slot open.
  std::ptrdiff_t ReceiveBytes(int i, std::uint8_t* buffer, std::size_t count);
  // Sends slot i's outgoing buffer without waiting; what the kernel does not
  // take waits in the slot's backlog and goes out before anything newer. An
  // index outside the accepted slots, a closed slot or an empty buffer sends
  // nothing.
  void SendToSlot(int i);
  // Closes slot i's connection at an operator's word: the client sees its
  // connection end, the slot counts as dropped and kKicked is reported.
  // Ok when it was closed; kNoClient (nothing changes) when `i` is no slot
  // number (0..kSlotCount-1) or the slot has no connected client: free, gone
  // or dropped already.
  Status KickSlot(int i);

  // A new round of slots for a server that has handed out all ten and has no
  // client left (each slot gone or dropped): every slot's socket is closed,
  // the ten slot records and outgoing buffers are cleared, the last accepted
  // slot goes back to -1, slotRound() counts one up and kSlotsRenewed is
  // reported; waiting connections
  // are then accepted as slots 0, 1, ... on the next ticks. The map, the
  // welcome packet, the listener and background work stay. Returns whether a
  // round was started; otherwise nothing changes. Only the unattended server
  // calls it: the consoles never reuse a slot.
  bool RenewSlotsIfEmpty();

  // ---- Dispatch and game play ---------------------------------------------
  // For each: REQUIRES: 0 <= s <= lastAcceptedSlot(). `body` is a received
  // frame's body without its 2-byte length, of any length (0 to 65535).
  // Answers go to slot s first, then to the others in view in ascending
  // slot order; handlers of a slot without a character do nothing.

  // Routes `body` by its bytes to the handlers below (one body may reach
  // several): byte 3 = 1 with byte 2 = 1 a login, with byte 2 = 0 a creation;
  // byte 0 = 5 a step, 9 chat, 10 a turn (direction in byte 2, 0..3).
  void DispatchPacket(int s, std::span<const std::uint8_t> body);
  // A login with the name (its own 30-byte field) and password (its first
  // 30 bytes) of `body`. Refused at once (kLoginRefused) when the accounts
  // could not be read, the slot has a job in flight or the worker
  // kMaxQueuedJobs, or the throttle says no; otherwise the worker checks the
  // password and the slot's later frames wait unread. On the first tick
  // after a match the slot gets the login defaults, kLogin is reported and
  // the game state sent, exactly as without a check; on a refusal nothing
  // is sent and the connection closes kRefusalClose after the frame. With
  // checks off, the login is taken at once.
  void HandleLogin(int s, std::span<const std::uint8_t> body);
  // A creation with the seven texts of `body`. Refused as a login is (with
  // kCreateRefused), and also when its name is taken (ASCII case ignored)
  // by a stored or pending character; nothing is appended then. Otherwise
  // the slot gets its character, kCreation is reported, the game state sent
  // at once, and the worker appends the record (password hashed) and
  // reports kCharacterStored or kCharacterNotStored on a later tick.
  void HandleCreate(int s, std::span<const std::uint8_t> body);
  // One step in direction 0..3 (a step off the map is ignored): slot s gets
  // the step with the newly visible map slice, the others in view the step.
  // REQUIRES: 0 <= direction <= 3.
  void HandleStep(int s, int direction);
  // A chat line (`text`: the bytes after the header, zero bytes included;
  // unlike the other handlers the text comes first, the slot second) to
  // slot s and everyone in view; "create<n>#" and "paint<n>#" act on the tile
  // in front of the speaker, "paint" also writing the map.
  void HandleChat(std::span<const std::uint8_t> text, int s);
  // Turns in place: the same turn record to slot s and everyone in view.
  // REQUIRES: 0 <= direction <= 3.
  void HandleTurn(int s, int direction);
  // Arrival packets to the characters in s's view window, then to slot s the
  // welcome packet, a 10 ms pause and the game-state packet.
  void SendGameState(int s);
  // True when `slot` stands inside the view window of `centre`.
  // REQUIRES: both in 0..kSlotCount-1.
  bool IsInView(int slot, int centre) const;
  // Gives every other accepted slot with a character in the actor's view
  // window a copy of `packet` and sends it, in ascending slot order.
  void BroadcastInView(int actor, const PacketString& packet);

  // ---- State, for the console, the tests and the benchmarks ------------------

  // -1 before the first client; slots are handed out 0, 1, ... and never reused
  // within a round.
  int lastAcceptedSlot() const { return lastAcceptedSlot_; }
  // The round of slots being handed out: 1 from the start, one more each time
  // the unattended server renews the ten slots of an empty server.
  int slotRound() const { return slotRound_; }
  // What slot i holds now. REQUIRES: 0 <= i < kSlotCount.
  SlotState slotState(int i) const;
  bool listening() const { return listening_; }
  // The port the listening socket is bound to (useful after binding port 0),
  // or -1 without one.
  int BoundPort() const;
  // REQUIRES: 0 <= i < kSlotCount (for all four).
  const PlayerSlot& slot(int i) const { return slots_[i]; }
  PlayerSlot& mutableSlot(int i) { return slots_[i]; }
  const PacketString& outgoing(int i) const { return outgoing_[i]; }
  const Connection& connection(int i) const { return connections_[i]; }
  WorldMap* map() { return map_.get(); }
  const WorldMap* map() const { return map_.get(); }
  // Counts up each time another map takes the place of the one held (a
  // switch-on's fresh map, SetMap, TakeMap): whoever remembers what it saw
  // of a map compares this, never the map's address, which a new map may
  // reuse.
  std::uint64_t mapGeneration() const { return mapGeneration_; }
  // Traffic totals since the server was made (frames and bytes each way).
  const TrafficCounters& traffic() const { return traffic_; }
  const ServerFiles& files() const { return files_; }
  // Replaces the map directly (tests and benchmarks).
  void SetMap(std::unique_ptr<WorldMap> map) {
    map_ = std::move(map);
    savedChangeCount_.reset();
    ++mapGeneration_;
  }
  // Hands the map back out, leaving the server without one (the fuzz harness
  // reuses one 64 MB map across many short-lived servers).
  std::unique_ptr<WorldMap> TakeMap() {
    savedChangeCount_.reset();
    ++mapGeneration_;
    return std::move(map_);
  }
  // Takes an already connected socket into the next slot as AcceptClient
  // would, without an event (tests and benchmarks drive handlers through
  // socket pairs). Returns the slot, or -1 when all ten are used.
  // `peerAddress` stands for the client's address (the throttles count by it).
  int AdoptConnection(UniqueFd socket, std::string peerAddress = {});
  // Puts an account into the index as if the character file held it (test
  // rigs and benchmarks, which log in without a creation first). `hash` is
  // a stored hash text (HashPassword, or libsodium at a smaller cost).
  void PreloadAccount(std::string name, std::string hash);

  // The time source for the give-up timeouts; tests move it forward.
  void SetNowFunction(std::function<SteadyTime()> now) { now_ = std::move(now); }
  // The 10 ms pause of the login; tests may observe it.
  void SetSleepFunction(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  // Passes `event` to the sink, with the peer address of its slot.
  void Report(const ServerEvent& event);
  void ReportSlot(EventKind kind, int slot, Status status = {}) { Report(ServerEvent(kind, slot, std::move(status))); }
  // Polled for frames: open, and neither waiting for a login check nor
  // refused.
  static bool Readable(const Connection& c) { return !c.closedByServer && !c.checking && !c.closeAt; }
  bool IsOpen(int i) const { return i >= 0 && i <= lastAcceptedSlot_ && !connections_[i].closedByServer; }
  // Closes slot i's connection for good and reports `why` for it, with
  // `status` and `text`.
  void CloseByServer(int i, EventKind why, Status status = {}, std::string text = {});
  void FlushBacklog(int i);
  // Connected slots whose peer has the IPv4 address `address` (network order).
  int LiveSlotsFrom(std::uint32_t address) const;
  // Counts a refusal for `address` and reports it unless one was reported
  // for that address within kRefusalReportInterval.
  void NoteRefusal(std::uint32_t address);
  void CheckStalls(int i);
  // Puts `packet` into slot i's outgoing buffer and sends it.
  void SendPacket(int i, const PacketString& packet);
  // Frames `payload` into slot i's outgoing buffer and sends it.
  void SendPayload(int i, const PacketString& payload);
  std::uint8_t TileForWindow(long long x, long long y) const;
  // Reports what the background map save and the character worker have
  // finished. `wait`: block until both are done.
  void CollectBackgroundWork(bool wait);
  void ReportMapSave(const MapSaveOutcome& outcome);
  void ReportCharacterOutcomes(std::vector<CharacterOutcome> outcomes);
  // Acts on a login check's verdict for its slot.
  void ApplyVerdict(const CharacterOutcome& outcome);
  // Reports a refused login or creation and closes the slot kRefusalClose
  // after `frameAt` (at once if that has passed); nothing more is read.
  void Refuse(int s, EventKind kind, std::string name, Refusal why, SteadyTime frameAt);
  // Closes slot i's connection for good without a report.
  void ShutConnection(int i);

  ServerFiles files_;
  EventSink* sink_ = nullptr;
  std::function<SteadyTime()> now_;
  std::function<void(std::chrono::milliseconds)> sleep_;

  UniqueFd listener_;                   // the socket of the latest switch-on
  bool listening_ = false;              // true once its listen step succeeded
  std::vector<UniqueFd> oldListeners_;  // earlier switch-ons' sockets, kept open

  std::array<PlayerSlot, kSlotCount> slots_{};
  std::array<Connection, kSlotCount> connections_{};
  std::array<PacketString, kSlotCount> outgoing_{};  // the last framed packet meant for each slot
  int lastAcceptedSlot_ = -1;
  int slotRound_ = 1;

  // The per-address limit (0: none) and the refusals not yet reported.
  struct AddressRefusals {
    std::uint32_t address = 0;  // network order
    SteadyTime lastReport{};
    std::uint64_t unreported = 0;
  };
  int maxPerAddress_ = 0;
  std::vector<AddressRefusals> refusals_;  // one per address refused within the last interval
  TrafficCounters traffic_;

  PacketString welcomePacket_;
  std::unique_ptr<WorldMap> map_;
  std::uint64_t mapGeneration_ = 0;
  // The map's change count when it last equalled the map file (empty: never,
  // for this map), and at the start of the save now running.
  std::optional<std::uint64_t> savedChangeCount_;
  std::uint64_t savingChangeCount_ = 0;

  BackgroundMapSave mapSave_;     // the running "Save map", if any
  CharacterRecorder characters_;  // hashes and stores created characters, checks logins

  // Logins and creations.
  bool checkedLogins_ = true;
  bool accountsReady_ = true;     // false after a load that could not read the file
  std::unordered_set<std::string> takenNames_;  // FoldName of every stored or pending character
  LoginThrottle throttle_;
  int jobsInFlight_ = 0;          // jobs handed to the worker whose outcome is not collected yet
  int checksInFlight_ = 0;        // of them, login checks

  // Scratch packets reused by the handlers, so that the hot path allocates
  // only while they grow.
  PacketString payload_;
  PacketString othersPayload_;
  PacketString othersFramed_;
};
