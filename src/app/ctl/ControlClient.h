// ControlClient: one exchange with the server's control socket: connect,
// send one command line, read the answer up to its closing `ok` or `error=`
// line, everything within one deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ControlExchange {
  enum class Outcome {
    kOk,           // the answer ended in `ok`
    kDaemonError,  // the answer ended in an `error=...` line
    kNoAnswer,     // no connection, or no complete answer in time
  };
  Outcome outcome = Outcome::kNoAnswer;
  std::vector<std::string> lines;  // the answer's lines before the closing one
  std::string errorLine;           // kDaemonError: the closing line as sent
  std::string reason;              // kNoAnswer: what went wrong, in a few words
  int errorCode = 0;               // kNoAnswer: the system's errno, if any
};

// Sends `line` (no '\n' in it) to the control socket at `path` and reads
// the answer, giving up after `timeout` in all.
ControlExchange ExchangeWithServer(const std::string& path, const std::string& line, std::chrono::milliseconds timeout);
