/*
 * Turns a Status into text: the system's message for its error number, a short fixed name for each
 * step, and a one-line summary that joins step, subject and message and leaves out the empty
 * parts.
 */
#include "base/Status.h"

#include <cstring>

// strerror is called only for a nonzero code, so a Status made with code 0 gets an empty message
// rather than the text for error 0.
std::string Status::SystemMessage() const { return errorCode_ != 0 ? std::string(std::strerror(errorCode_)) : std::string(); }

const char* Status::StepName(Step step) {
  switch (step) {
    case Step::kNone: return "none";
    case Step::kCreate: return "create";
    case Step::kOpen: return "open";
    case Step::kRead: return "read";
    case Step::kWrite: return "write";
    case Step::kSync: return "fsync";
    case Step::kClose: return "close";
    case Step::kRename: return "rename";
    case Step::kOpenFolder: return "open_folder";
    case Step::kSyncFolder: return "fsync_folder";
    case Step::kSocket: return "socket";
    case Step::kBind: return "bind";
    case Step::kListen: return "listen";
    case Step::kAccept: return "accept";
    case Step::kReceive: return "recv";
    case Step::kAllocate: return "allocate";
    case Step::kHash: return "hash";
    case Step::kNoMap: return "no_map";
    case Step::kBusy: return "busy";
    case Step::kCompress: return "compress";
    case Step::kNoClient: return "no_client";
    case Step::kFormat: return "format";
    case Step::kLock: return "lock";
    case Step::kStat: return "stat";
    case Step::kUnlink: return "unlink";
    case Step::kChmod: return "chmod";
    case Step::kAddress: return "address";
    case Step::kConnect: return "connect";
    case Step::kFork: return "fork";
    case Step::kPipe: return "pipe";
  }
  // Reached only by a value that is none of the enumerators, for example one made by a cast from a
  // number.
  return "unknown";
}

std::string Status::ToString() const {
  // Only an ok status has step kNone, so this branch is the only one that yields "ok".
  if (ok()) return "ok";
  std::string text = StepName(step_);
  // Example: Error(kRename, "", 0) gives just "rename"; Error(kWrite, "/a", code) gives "write /a:
  // " followed by the system's text for that code.
  if (!subject_.empty()) text += " " + subject_;
  if (errorCode_ != 0) text += ": " + SystemMessage();
  return text;
}
