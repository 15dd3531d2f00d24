// EventWords: how the console words the server's events and failures. The
// core reports facts (ServerEvent, Status); every text the operator sees for
// them is chosen here, from the constants of Texts.h.
#pragma once

#include <optional>
#include <string>

#include "base/Status.h"
#include "server/ServerEvents.h"

// What one event does to the console's fields.
struct ConsoleWords {
  std::optional<std::string> statusText;  // replaces the status text when set
  std::optional<std::string> clientText;  // replaces the client text when set
  bool showFields = false;                // put the fields on screen at once
};

ConsoleWords WordEvent(const ServerEvent& event);

// A failed step in German: "Schreiben von "Server.map.tmp" fehlgeschlagen:
// No space left on device". Empty for an ok Status.
std::string DescribeFailure(const Status& status);

// `pattern` with "%1" replaced by `first` (and "%2" by `second` when given).
std::string FillIn(std::string_view pattern, const std::string& first, const std::string& second = {});
