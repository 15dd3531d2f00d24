// ServerdProcess: the real quellmoor-serverd program in a child process, its
// log (stderr) in a file, for tests over loopback. Every wait is bounded, and
// a child still alive at the end is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

class ServerdProcess {
 public:
  // An environment variable set for the program; the value kOwnPid stands
  // for the program's own process id (as a service manager sets WATCHDOG_PID).
  struct EnvVar {
    std::string name;
    std::string value;
  };
  static constexpr const char* kOwnPid = "<pid>";

  // Starts the program with `args` (and `env` added to the environment),
  // writing its log to `logPath`.
  ServerdProcess(const std::vector<std::string>& args, std::string logPath, const std::vector<EnvVar>& env = {})
      : logPath_(std::move(logPath)) {
    std::vector<std::string> words{QUELLMOOR_SERVERD_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log < 0) ::_exit(126);
      ::dup2(log, STDERR_FILENO);
      for (const EnvVar& var : env) {
        const std::string value = var.value == kOwnPid ? std::to_string(::getpid()) : var.value;
        ::setenv(var.name.c_str(), value.c_str(), 1);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ServerdProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ServerdProcess(const ServerdProcess&) = delete;
  ServerdProcess& operator=(const ServerdProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `signal`; false when the child is gone already.
  bool Signal(int signal) { return pid_ > 0 && !exited_ && ::kill(pid_, signal) == 0; }

  // The exit status once the child has ended within `limit`, or nothing
  // (then the child is killed and its status collected).
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
  }

  // The log as written so far, line by line.
  std::vector<std::string> LogLines() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // How many lines of the log match `pattern` (as WaitForLine reads it).
  int CountLines(const std::string& pattern) const {
    int seen = 0;
    for (const std::string& line : LogLines()) seen += Matches(line, pattern) ? 1 : 0;
    return seen;
  }
  std::string Log() const {
    std::ostringstream all;
    for (const std::string& line : LogLines()) all << line << '\n';
    return all.str();
  }
  // Waits up to `limit` until the log holds `count` lines matching
  // `pattern`; returns the last of them, or nothing. A pattern is text whose
  // pieces between ".*" must appear in the line in that order; a "$" at its
  // end ties the last piece to the line's end.
  std::optional<std::string> WaitForLine(const std::string& pattern, int count = 1,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int seen = 0;
      for (const std::string& line : LogLines()) {
        if (Matches(line, pattern) && ++seen == count) return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      if (exited_) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static bool Matches(const std::string& line, std::string pattern) {
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.pop_back();
    std::size_t at = 0, from = 0;
    for (;;) {
      const std::size_t end = pattern.find(".*", from);
      const std::string piece = pattern.substr(from, end == std::string::npos ? std::string::npos : end - from);
      const std::size_t found = line.find(piece, at);
      if (found == std::string::npos) return false;
      at = found + piece.size();
      if (end == std::string::npos) {
        // Anchored: the piece also ends the line, no earlier than where it was found.
        return !anchored || (line.size() - found >= piece.size() &&
                             line.compare(line.size() - piece.size(), piece.size(), piece) == 0);
      }
      from = end + 2;
    }
  }
  // The value of `key` in a logfmt line (bare values only), or "".
  static std::string Field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  }
  // The port the server logged as listening on, or -1.
  int ListeningPort() {
    const auto line = WaitForLine("event=listening ");
    if (!line) return -1;
    const std::string port = Field(*line, "port");
    return port.empty() ? -1 : std::stoi(port);
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitStatus_ = -1;
};
