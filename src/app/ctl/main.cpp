// quellmoorctl: sends one command to a running quellmoor-serverd over its
// local control socket and prints the answer. Its own messages are logfmt
// lines on stderr, like the server's log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctl/ControlClient.h"
#include "app/ctl/CtlCommandLine.h"
#include "app/ctl/PasswordInput.h"
#include "base/CommandLine.h"

namespace {

// `value` in double quotes with '"' and '\' escaped: these texts are the
// program's own, never bytes from elsewhere.
std::string Quoted(const std::string& value) {
  // Each '"' or '\' gets a backslash before it, so the text say "hi" comes out as "say \"hi\"";
  // every other byte passes unchanged.
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = ProgramName(args, "quellmoorctl");
  const CtlCommandLine parsed = ParseCtlCommandLine(args, std::getenv("QUELLMOOR_CONTROL_SOCKET"));
  // A returned status ends the program here, before any password is read or the socket is tried.
  if (const auto exit = AnswerCommandLine(parsed.action, program, "quellmoorctl", QUELLMOOR_VERSION,
                                          CtlUsage(program), parsed.error, kCtlUsage))
    return *exit;

  std::string line = parsed.line;
  if (parsed.readsPassword) {
    // Descriptor 0 is standard input. Any complaint (no input, empty line, zero byte) ends with
    // kCtlUsage, and nothing is sent.
    const PasswordInput input = ReadPasswordLine(0, "New password: ");
    if (!input.error.empty()) {
      std::fprintf(stderr, "error=%s\n", Quoted(input.error).c_str());
      return kCtlUsage;
    }
    // lineBytes counts the whole line, but size stops at kPasswordBytesThatCount: a 40-byte line
    // keeps 30 and prints "the first 30 of the password's 40 bytes".
    if (input.lineBytes > input.size)
      std::fprintf(stderr, "note=\"only the first %zu of the password's %zu bytes count, as at login\"\n", input.size,
                   input.lineBytes);
    line = PasswordLine(parsed.passwordFor, std::string_view(input.bytes.data(), input.size));
  }
  const ControlExchange exchange = ExchangeWithServer(parsed.socket, line, parsed.timeout);
  // The sent line may carry the password, so its bytes are zeroed as soon as the exchange is over.
  WipeBytes(line.data(), line.size());
  for (const std::string& line : exchange.lines) std::printf("%s\n", line.c_str());
  // The server's lines reach stdout before any of this program's own messages go to stderr.
  std::fflush(stdout);
  switch (exchange.outcome) {
    case ControlExchange::Outcome::kOk:
      return kCtlOk;
    case ControlExchange::Outcome::kDaemonError:
      std::fprintf(stderr, "%s\n", exchange.errorLine.c_str());
      return kCtlDaemonError;
    case ControlExchange::Outcome::kNoAnswer:
      break;
  }
  // Only kNoAnswer gets here, since the other outcomes return. The errno fields are added only
  // when the exchange recorded one.
  std::string message = "error=\"no server answers\" socket=" + Quoted(parsed.socket) + " reason=" + Quoted(exchange.reason);
  if (exchange.errorCode != 0)
    message += " errno=" + std::to_string(exchange.errorCode) + " error_text=" + Quoted(std::strerror(exchange.errorCode));
  std::fprintf(stderr, "%s\n", message.c_str());
  return kCtlNoAnswer;
}
