// Clients of the real quellmoor-serverd for loopback tests: connect, log in
// and check the game state, paint, leave. Every read is bounded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ServerRig.h"

inline UniqueFd ConnectTo(int port) {
  UniqueFd fd = ConnectLoopback(port);
  if (!fd.valid()) ADD_FAILURE() << "connect to port " << port << " failed: errno " << errno;
  return fd;
}

// A client that logs `name` in as creature `id` (the slot + 1) with `others`
// in view, and has read its game state.
inline UniqueFd LoginAs(int port, const std::string& name, unsigned id, const std::vector<Creature>& others = {},
                        const TileFn& tile = PatternTile, int timeoutMs = 5000) {
  UniqueFd client = ConnectTo(port);
  if (!client.valid()) return client;
  SendAll(client.get(), InFrame(LoginBody(name, "pw")));
  const ByteVec expected = ExpectedGameState({id, name, 100, 100}, 1, others, tile);
  EXPECT_EQ(ToHex(ReadUpTo(client.get(), expected.size(), timeoutMs)), ToHex(expected)) << "login of " << name;
  return client;
}

// Has a logged-in client paint `value` on the tile in front of it (100, 99)
// and waits for the chat line's echo, so the paint is in the map.
inline void PaintAndWait(int fd, const std::string& name, unsigned value) {
  const std::string text = "paint" + std::to_string(value) + "#";
  SendAll(fd, InFrame(ChatBody(text)));
  const ByteVec echo = ExpectedChatLine(name, 100, 100, text);
  EXPECT_EQ(ReadUpTo(fd, echo.size(), 5000).size(), echo.size()) << "no echo of " << text;
}
