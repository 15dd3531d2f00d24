// ServerEvent and EventSink: the facts the server core reports as they
// happen. The core words nothing for the operator; the console turns each
// event into its status or client text, and the log into one line, so the
// two never disagree.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/Status.h"

enum class EventKind {
  // Switching on. Each step reports once, whether it worked or not;
  // `status` holds the failure.
  kSocketCreated,   // status: the socket step
  kBound,           // status: the bind step; text: the address, port: the port asked for
  kListening,       // status: the listen step; text: the address, port: the port bound
  kMapCreated,      // status: the allocation
  // The poll loop.
  kAccepted,        // slot: the new slot; text: the peer ("a.b.c.d:port"), empty if unknown
  kSlotsUsedUp,     // the tenth slot was just handed out: no more connections this run
  kAcceptRefused,   // a connection was closed at accept, taking no slot: its address already holds as many
                    // live slots as the per-address limit allows. text: the address (no port); bytes: the
                    // connections refused from it since its last report, this one included. Reported at
                    // most once a minute per address
  kClientClosed,    // slot: the client closed its connection (repeated on later ticks, marked as such)
  kReceiveFailed,   // slot; status: the receive's error (repeated on later ticks, marked as such)
  kUrgentData,      // slot: urgent data arrived; the slot is given up
  kSendStalled,     // slot: took nothing of its waiting output for too long; given up
  kBacklogOverflow, // slot: too much output waits for it; given up
  kFrameStalled,    // slot: a partial frame stayed incomplete for too long; given up
  kKicked,          // slot: an operator closed the slot's connection; text: its character's name, if any
  // Game play.
  kLogin,           // slot; text: the character's name
  kCreation,        // slot; text: the character's name
  kCharacterStored, // slot; text: the name (the record is on disk)
  kCharacterNotStored,  // slot; text: the name; status: what failed
  // The map file.
  kMapSaved,        // status; text: the file; bytes, duration
  kMapLoaded,       // status; text: the file; bytes, duration
  kBackupSaved,     // after a kMapSaved whose save kept a backup: status; text: the backup file;
                    // bytes: its compressed size; duration: the compression's time
};

struct ServerEvent {
  explicit ServerEvent(EventKind kind, int slot = -1, Status status = {}, std::string text = {}, int port = 0)
      : kind(kind), slot(slot), status(std::move(status)), text(std::move(text)), port(port) {}

  EventKind kind;
  int slot = -1;        // 0..9 where the event concerns one slot
  Status status;        // ok, or what failed
  std::string text;     // address, peer, name or file, as the kind says (client bytes unescaped)
  int port = 0;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds duration{0};
  // The same fact as on an earlier tick (a departed client's slot is read
  // again on every tick): a console words it again, the log skips it.
  bool repeated = false;
};

// Receives every event on the server's own thread, in the order they happen.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnServerEvent(const ServerEvent& event) = 0;
};
