// BrowserPipe: headless Chromium in a child process, driven over its
// DevTools pipe (--remote-debugging-pipe: commands on the child's fd 3,
// answers and events on its fd 4, each a JSON text ended by a NUL byte).
// Enough of the protocol for tests: open a page, evaluate a script that
// returns a string, take a screenshot. Every wait is bounded; the browser
// and its helpers (its own process group) end with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

class BrowserPipe {
 public:
  static constexpr const char* kChromium = "/usr/bin/chromium";

  // Starts the browser with a profile in `profileDir`; ok() tells whether it runs.
  explicit BrowserPipe(const std::string& profileDir) {
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // fd 3: what the browser reads, fd 4: what it writes.
      const int in = ::fcntl(toBrowser[0], F_DUPFD, 10), out = ::fcntl(fromBrowser[1], F_DUPFD, 10);
      ::dup2(in, 3);
      ::dup2(out, 4);
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
      const std::string profile = "--user-data-dir=" + profileDir;
      ::execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
              "--remote-debugging-pipe", "--window-size=1024,768", "--hide-scrollbars", profile.c_str(),
              "about:blank", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    toBrowser_.Reset(toBrowser[1]);
    fromBrowser_.Reset(fromBrowser[0]);
  }
  ~BrowserPipe() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  BrowserPipe(const BrowserPipe&) = delete;
  BrowserPipe& operator=(const BrowserPipe&) = delete;

  bool ok() const { return pid_ > 0 && toBrowser_.valid(); }

  // Opens `url` in a new tab and attaches to it; false on failure.
  bool Open(const std::string& url) {
    const auto created = Call("Target.createTarget", "{\"url\":\"" + url + "\"}", "");
    if (!created) return false;
    const std::string target = StringField(*created, "targetId");
    const auto attached = Call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}", "");
    if (!attached) return false;
    session_ = StringField(*attached, "sessionId");
    return !session_.empty();
  }

  // Runs `expression` (which must give a string) in the page; its value, or
  // nothing when the call failed or the value is no string.
  std::optional<std::string> Evaluate(const std::string& expression) {
    const auto answer = Call("Runtime.evaluate",
                             "{\"expression\":" + Quote(expression) + ",\"returnByValue\":true,\"awaitPromise\":true}",
                             session_);
    if (!answer || answer->find("\"type\":\"string\"") == std::string::npos) return std::nullopt;
    return StringField(*answer, "value");
  }

  // The page as a PNG, or empty.
  std::vector<std::uint8_t> Screenshot() {
    const auto answer = Call("Page.captureScreenshot", "{\"format\":\"png\"}", session_);
    if (!answer) return {};
    return Base64(StringField(*answer, "data"));
  }

  // A JSON string literal of `text`.
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

 private:
  // Sends one command and waits (at most 20 s) for its answer's text.
  std::optional<std::string> Call(const std::string& method, const std::string& params, const std::string& session) {
    const int id = ++lastId_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (!session.empty()) message += ",\"sessionId\":\"" + session + "\"";
    message += "}";
    message.push_back('\0');
    for (std::size_t at = 0; at < message.size();) {
      const ssize_t n = ::write(toBrowser_.get(), message.data() + at, message.size() - at);
      if (n <= 0) return std::nullopt;
      at += static_cast<std::size_t>(n);
    }
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (std::size_t end; (end = buffer_.find('\0')) != std::string::npos;) {
        std::string one = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (one.rfind(prefix, 0) == 0) {
          if (one.find("\"error\":") != std::string::npos && one.find("\"result\":") == std::string::npos) return std::nullopt;
          return one;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromBrowser_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(fromBrowser_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The first string field `name` in `json`, its escapes resolved (\uXXXX
  // only below 0x80, which is all these tests need).
  static std::string StringField(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    std::size_t at = json.find(key);
    if (at == std::string::npos) return "";
    std::string out;
    for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
      if (json[at] != '\\') {
        out += json[at];
        continue;
      }
      const char e = json[++at];
      if (e == 'n') out += '\n';
      else if (e == 't') out += '\t';
      else if (e == 'u') {
        out += static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16));
        at += 4;
      } else {
        out += e;
      }
    }
    return out;
  }

  static std::vector<std::uint8_t> Base64(const std::string& text) {
    std::vector<std::uint8_t> out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else continue;
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
      }
    }
    return out;
  }

  pid_t pid_ = -1;
  UniqueFd toBrowser_;
  UniqueFd fromBrowser_;
  std::string buffer_;
  std::string session_;
  int lastId_ = 0;
};
