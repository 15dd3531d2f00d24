// A small HTTP/1.1 client for tests over loopback: one request per
// connection ("Connection: close"), the answer read until the server closes.
// Every wait is bounded.
#pragma once

#include <strings.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/ServerRig.h"

struct HttpAnswer {
  int code = 0;  // 0: no answer at all
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Parses a whole answer as read off the socket.
inline HttpAnswer ParseHttpAnswer(const std::string& raw) {
  HttpAnswer answer;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return answer;
  answer.code = std::atoi(raw.c_str() + 9);
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    const std::string line = raw.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = lineEnd + 2;
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

// Sends `request` as it is and reads the answer.
// The default wait allows for a cold render of the whole pyramid under a
// sanitizer, many times slower than a plain build.
inline HttpAnswer HttpRaw(int port, const std::string& request, int timeoutMs = 60000) {
  UniqueFd fd = ConnectLoopback(port);
  if (!fd.valid()) return {};
  SendAll(fd.get(), ByteVec(request.begin(), request.end()));
  const ByteVec raw = ReadUpTo(fd.get(), 64u << 20, timeoutMs);
  return ParseHttpAnswer(std::string(raw.begin(), raw.end()));
}

inline HttpAnswer Http(int port, const std::string& method, const std::string& path,
                       const std::string& extraHeaders = "") {
  return HttpRaw(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders +
                           "\r\n");
}
inline HttpAnswer HttpGet(int port, const std::string& path, const std::string& extraHeaders = "",
                          int timeoutMs = 60000) {
  return HttpRaw(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n",
                 timeoutMs);
}
