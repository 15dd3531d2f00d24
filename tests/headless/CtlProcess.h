// CtlProcess: runs the real quellmoorctl (QUELLMOOR_CTL_PATH, set by the
// build) as an operator would, and hands back its exit status and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

struct CtlRun {
  int exit = -1;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs quellmoorctl with `args`; its output goes through files in `dir`
// (removed again), so that nothing here can block on a pipe. Killed after
// 30 s. Any thread may call it. `input`, when given, is its standard input
// (else /dev/null).
inline CtlRun Ctl(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
  static std::atomic<int> runs{0};
  const std::string out = dir.File("ctl-" + std::to_string(++runs) + ".out");
  const std::string err = out + ".err";
  const std::string in = out + ".in";
  {
    std::ofstream file(in, std::ios::binary);
    file << input;
  }
  std::vector<std::string> words{QUELLMOOR_CTL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int i = ::open(in.c_str(), O_RDONLY);
    if (o < 0 || e < 0 || i < 0) ::_exit(126);
    ::dup2(i, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  CtlRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "quellmoorctl did not end";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadText(out);
  run.err = ReadText(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  std::remove(in.c_str());
  return run;
}
