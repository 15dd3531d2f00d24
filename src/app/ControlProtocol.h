// The control socket's exchange, as both ends speak it: the daemon
// (app/headless/ControlServer, ControlAnswer) and quellmoorctl (app/ctl).
//
// The client sends one command line ending in '\n'; the daemon answers with
// logfmt lines of which the last is `ok`, or `error=` and the reason as a
// logfmt value when the command failed.
#pragma once

#include <cstddef>
#include <string_view>

// The closing line of an answer to a command that worked.
inline constexpr std::string_view kControlOk = "ok";
// The start of the closing line of an answer to a command that failed.
inline constexpr std::string_view kControlErrorPrefix = "error=";

// Longest command line, its '\n' included: the daemon refuses a longer one.
inline constexpr std::size_t kMaxControlLine = 4096;
// Longest command without its '\n', as a client may send it.
inline constexpr std::size_t kMaxControlCommand = kMaxControlLine - 1;
