// Status: what an operation that can fail came to. Either ok, or the step
// that failed, what it failed on (a file, a folder or an address) and the
// system's error number. Every fallible operation of the server returns one;
// nothing in the core throws. The core states facts only: the console words
// a Status for the operator (DescribeFailure in app/EventWords.cpp, with the
// words of app/Texts.h) and the log writes its fields (app/EventLog.cpp).
#pragma once

#include <string>

class Status {
 public:
  // The step of an operation that failed.
  enum class Step {
    kNone,        // ok
    kCreate,      // creating a file or a folder (the map's temporary file)
    kOpen,        // opening a file for reading or appending
    kRead,
    kWrite,
    kSync,        // flushing a file to disk
    kClose,
    kRename,
    kOpenFolder,  // opening the folder that holds a file, to flush it
    kSyncFolder,
    kSocket,      // creating the listening socket
    kBind,
    kListen,
    kAccept,      // taking a client's connection
    kReceive,     // reading from a client
    kAllocate,    // memory for the map
    kHash,        // hashing a password
    kNoMap,       // a map command before any map exists
    kBusy,        // a map command while a save is still being written
    kCompress,    // compressing a map backup
    kNoClient,    // a slot command on a slot without a connected client
    kFormat,      // a file whose content is not what it must be (size, syntax)
    kLock,        // taking a data folder's lock (another server holds it)
    kStat,        // looking at a path (stat, lstat)
    kUnlink,      // removing a file
    kChmod,       // setting a file's permissions
    kAddress,     // an address text that names no address, or a path too long for one
    kConnect,     // connecting to a socket
    kFork,        // starting a child process
    kPipe,        // making a pipe
  };

  // An ok status.
  Status() = default;
  static Status Ok() { return Status(); }
  // `step` failed on `subject` with the system error `errorCode` (0 where
  // the system gave none).
  static Status Error(Step step, std::string subject, int errorCode) {
    return Status(step, std::move(subject), errorCode);
  }

  bool ok() const { return step_ == Step::kNone; }
  Step step() const { return step_; }
  const std::string& subject() const { return subject_; }
  int errorCode() const { return errorCode_; }

  // The system's own text for errorCode(), empty when there is none.
  std::string SystemMessage() const;
  // A short English name of the failed step ("write", "bind", ...), for logs.
  static const char* StepName(Step step);
  // One line for people reading English: "ok", or the step's name, the
  // subject and the system's text: "fsync /srv/q/Server.map.tmp: No space
  // left on device" (the parts that are empty are left out).
  std::string ToString() const;

 private:
  Status(Step step, std::string subject, int errorCode)
      : step_(step), subject_(std::move(subject)), errorCode_(errorCode) {}

  Step step_ = Step::kNone;
  std::string subject_;
  int errorCode_ = 0;
};
