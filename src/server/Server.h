// Server: everything behind the console. It owns the listening socket, the ten
// player slots with their connections and outgoing buffers, the welcome packet
// and the world map, and does all network and game work on the caller's
// single thread. It knows no toolkit: the console reads and writes its status
// and client texts and hands it a hook that puts the fields on screen.
//
// The operations are grouped by concern, each defined in its own file:
//   net/Listener.cpp      switching on (socket, bind, listen, map)
//   net/PollLoop.cpp      OnTick, AcceptClient, PollSlot, ReceiveBytes, SendToSlot
//   net/Dispatch.cpp      DispatchPacket
//   players/Login.cpp     HandleLogin, HandleCreate
//   players/GameState.cpp SendGameState
//   players/Movement.cpp  HandleStep
//   players/Turning.cpp   HandleTurn
//   players/Chat.cpp      HandleChat
//   players/ViewRange.cpp IsInView, BroadcastInView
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
#include <vector>

#include "server/BackgroundMapSave.h"
#include "server/CharacterRecorder.h"
#include "server/Connection.h"
#include "server/ServerEvents.h"
#include "wire/PacketString.h"
#include "base/UniqueFd.h"
#include "players/PlayerSlot.h"
#include "world/WorldMap.h"

inline constexpr int kSlotCount = 10;

// Where the server keeps its two files. Both lie in the working directory;
// tests point them elsewhere.
struct ServerFiles {
  std::string mapFile = "Server.map";
  std::string characterFile = "Spieler.dat";
};

// What "Save map" and "Load Map" came to, for the console to tell the operator.
enum class MapCommandOutcome { kDone, kNoMap, kFailed };
struct MapCommandResult {
  MapCommandOutcome outcome = MapCommandOutcome::kDone;
  std::string error;  // with kFailed: which step failed and why (German)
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

  // Called wherever the server puts the console's fields on screen (after
  // every switch-on step and every accepted client).
  void SetShowFieldsHook(std::function<void()> hook) { showFields_ = std::move(hook); }
  const std::string& statusText() const { return statusText_; }
  void SetStatusText(std::string text) { statusText_ = std::move(text); }
  const std::string& clientText() const { return clientText_; }
  void SetClientText(std::string text) { clientText_ = std::move(text); }

  // The steps of switching on after the fields are taken: builds the listener
  // address from `addressText` (unparsable text gives 255.255.255.255) and the
  // low 16 bits of `port`, creates, binds and listens with a backlog of 2,
  // then replaces the world map with a fresh one in the start pattern. Every
  // step is tried even after an earlier one failed; each writes its status
  // text and shows the fields. An earlier listener stays open.
  void SwitchOn(const std::string& addressText, std::int32_t port);

  // The welcome packet sent at every login; empty until the operator sets one.
  void SetWelcomePacket(PacketString packet) { welcomePacket_ = std::move(packet); }
  const PacketString& welcomePacket() const { return welcomePacket_; }

  // "Save map": starts writing the map as it is at this moment to the map
  // file, in a child process, and returns at once; the game goes on while
  // the file is written. Ok when the save has started; kNoMap without a map
  // (nothing is touched); kBusy while an earlier save is still running
  // (nothing new is started); kCreate when no writer could be started. The
  // result arrives on a later tick as a kMapSaved event, once the file is
  // durable or the save has failed.
  Status StartMapSave();
  // True while a map save is being written.
  bool mapSaveRunning() const { return mapSave_.running(); }
  // The writer's process id while a save runs, else 0 (for the crash test).
  pid_t mapSaveWriterPid() const { return mapSave_.writerPid(); }

  // Blocks until a running map save is durable (or failed) and every queued
  // character record is flushed, and reports their events. Closing the
  // console and the server's shutdown call it, so that no save and no
  // creation is lost to a clean exit.
  void FinishBackgroundWork();

  // A save that the caller waits for: StartMapSave and then its outcome, for
  // tests. A save already running is waited for first.
  MapCommandResult SaveMap();
  // "Load Map". Without a map, no file and no memory is touched. Waits for a
  // running save first, whose file it would otherwise race.
  MapCommandResult LoadMap();

  // ---- The poll loop (net/PollLoop.cpp) -------------------------------------

  // One clock tick: report finished background work (a map save, character
  // records) without waiting for any, flush waiting output, accept at most
  // one client, then poll every accepted slot in ascending order.
  void OnTick();
  void AcceptClient();
  // Reads at most one frame from slot i without waiting and dispatches it once
  // it is complete; a partial frame waits for later ticks.
  void PollSlot(int i);
  // One non-blocking receive on slot i: the byte count, kReceiveClosed or
  // kReceiveFailed (both set the status text), or kReceiveWouldBlock.
  std::ptrdiff_t ReceiveBytes(int i, std::uint8_t* buffer, std::size_t count);
  // Sends slot i's outgoing buffer without waiting; what the kernel does not
  // take waits in the slot's backlog and goes out before anything newer.
  void SendToSlot(int i);

  // ---- Dispatch and game play ---------------------------------------------

  void DispatchPacket(int s, std::span<const std::uint8_t> body);
  void HandleLogin(int s, std::span<const std::uint8_t> body);
  void HandleCreate(int s, std::span<const std::uint8_t> body);
  void HandleStep(int s, int direction);
  void HandleChat(std::span<const std::uint8_t> text, int s);
  void HandleTurn(int s, int direction);
  void SendGameState(int s);
  // True when `slot` stands inside the view window of `centre`.
  bool IsInView(int slot, int centre) const;
  // Gives every other accepted slot with a character in the actor's view
  // window a copy of `packet` and sends it, in ascending slot order.
  void BroadcastInView(int actor, const PacketString& packet);

  // ---- State, for the console, the tests and the benchmarks ------------------

  int lastAcceptedSlot() const { return lastAcceptedSlot_; }
  bool listening() const { return listening_; }
  // The port the listening socket is bound to (useful after binding port 0).
  int BoundPort() const;
  const PlayerSlot& slot(int i) const { return slots_[i]; }
  PlayerSlot& mutableSlot(int i) { return slots_[i]; }
  const PacketString& outgoing(int i) const { return outgoing_[i]; }
  const Connection& connection(int i) const { return connections_[i]; }
  WorldMap* map() { return map_.get(); }
  const WorldMap* map() const { return map_.get(); }
  // Replaces the map directly (tests and benchmarks).
  void SetMap(std::unique_ptr<WorldMap> map) { map_ = std::move(map); }
  // Hands the map back out, leaving the server without one (the fuzz harness
  // reuses one 64 MB map across many short-lived servers).
  std::unique_ptr<WorldMap> TakeMap() { return std::move(map_); }
  // Takes an already connected socket into the next slot as AcceptClient
  // would (tests and benchmarks drive handlers through socket pairs).
  int AdoptConnection(UniqueFd socket);

  // The time source for the give-up timeouts; tests move it forward.
  void SetNowFunction(std::function<SteadyTime()> now) { now_ = std::move(now); }
  // The 10 ms pause of the login; tests may observe it.
  void SetSleepFunction(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  void ShowFields() {
    if (showFields_) showFields_();
  }
  bool IsOpen(int i) const { return i >= 0 && i <= lastAcceptedSlot_ && !connections_[i].closedByServer; }
  void CloseByServer(int i, std::string statusText);
  void FlushBacklog(int i);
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
  void Emit(const ServerEvent& event);

  ServerFiles files_;
  std::function<void()> showFields_;
  std::function<SteadyTime()> now_;
  std::function<void(std::chrono::milliseconds)> sleep_;

  std::string statusText_;
  std::string clientText_;

  UniqueFd listener_;                   // the socket of the latest switch-on
  bool listening_ = false;              // true once its listen step succeeded
  std::vector<UniqueFd> oldListeners_;  // earlier switch-ons' sockets, kept open

  std::array<PlayerSlot, kSlotCount> slots_{};
  std::array<Connection, kSlotCount> connections_{};
  std::array<PacketString, kSlotCount> outgoing_{};  // the last framed packet meant for each slot
  int lastAcceptedSlot_ = -1;

  PacketString welcomePacket_;
  std::unique_ptr<WorldMap> map_;

  BackgroundMapSave mapSave_;     // the running "Save map", if any
  CharacterRecorder characters_;  // hashes and stores created characters
  // The outcome of the last save that SaveMap waited for.
  std::optional<MapSaveOutcome> lastMapSave_;

  // Scratch packets reused by the handlers, so that the hot path allocates
  // only while they grow.
  PacketString payload_;
  PacketString framed_;
  PacketString othersPayload_;
  PacketString othersFramed_;
};
