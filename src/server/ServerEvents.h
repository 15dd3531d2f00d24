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
  kSlotsFull,       // slot: the last slot was just handed out; none is free until the slots are renewed
  kSlotsRenewed,    // every slot is free again (Server::RenewSlotsIfEmpty); bytes: the new round's number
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
  kLoginTimeout,    // slot: no character this long after the accept; given up
  // Game play.
  kLogin,           // slot; text: the character's name (its password was checked, unless checks are off)
  kCreation,        // slot; text: the character's name
  kLoginRefused,    // slot; text: the name asked for; refusal: why. Nothing is sent; the connection
                    // closes 2 s after the login frame
  kCreateRefused,   // slot; text: the name asked for; refusal: why. As a refused login
  kCharacterStored, // slot; text: the name (the record is on disk)
  kCharacterNotStored,  // slot; text: the name; status: what failed
  // The character file, read at switch-on.
  kAccountsLoaded,  // status: reading it (a failure refuses every login until the next switch-on);
                    // text: the file; bytes: the characters indexed
  kCharacterFileNarrowed,  // text: the file; mode: its permission bits before group and other lost theirs
  kTornRecordSetAside,     // status; text: the copy of the torn bytes; offset: where they began; bytes: how many
  kDamagedRecord,   // text: the file; offset and bytes: the record that was skipped
  kDuplicateNames,  // text: the names of records passed over, comma-separated; bytes: how many
  kPasswordChanged, // an operator's new password (Server::ChangePassword): status ok once the rewritten
                    // file is durable; text: the name found (or asked for); bytes: how many names matched
                    // (0: none; more than 1: several that differ only in case, none exactly)
  // The map file.
  kMapSaved,        // status; text: the file; bytes, duration
  kMapLoaded,       // status; text: the file; bytes, duration
  kBackupSaved,     // after a kMapSaved whose save kept a backup: status; text: the backup file;
                    // bytes: its compressed size; duration: the compression's time
};

// Why a login or creation was refused. The client is told nothing; only the
// operator can tell these apart.
enum class Refusal {
  kNone,
  kUnknownName,    // login: no character of that name
  kWrongPassword,  // login: the password does not match (or the stored hash is beyond the cost limits)
  kThrottled,      // too many failures or creations from the address, or the name waits out its delay
  kBusy,           // the slot has a check or creation in flight, or the worker's queue is full
  kNameTaken,      // creation: a character of that name exists or is being stored (ASCII case ignored)
  kNoAccounts,     // the character file could not be read at switch-on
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
  std::uint64_t offset = 0;
  unsigned mode = 0;
  Refusal refusal = Refusal::kNone;
  // The address (without port) of the slot's client, filled in for every
  // event of an accepted slot; empty where unknown.
  std::string peer;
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
