// What a client receives when it logs in or creates a character, and what the
// characters around it are told.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

TEST(GameState, LoneCharacterGets914BytePayload) {
  SlotRig rig;
  const int s = rig.Adopt();
  rig.Login(s, "Al");
  const auto frames = rig.Frames(s);
  ASSERT_EQ(frames.size(), 1u) << "no welcome packet is stored, so only the game state goes out";
  const ByteVec& f = frames[0];
  ASSERT_EQ(f.size(), 916u);
  // The first 15 bytes: the length 916 as 94 03, then the header ending with the place 100,100 (64
  // 00 64 00) and floor 07.
  EXPECT_EQ(ToHex(ByteVec(f.begin(), f.begin() + 15)), "94 03 01 00 01 00 00 00 0A 00 64 00 64 00 07");
  // The values block and greeting at the very end.
  ByteVec tail = Hex("3C 00 64 00 FA 00 64 00 00 00 01 32 00 01 3B 00 28 00 05 32 00 01 00 00 00 02 00 3D 00"
                     "0A 0A 0A 0A 0A 0A 0A 68 00");
  wire::Text(tail, "HEYO Welcome!!!!!!");
  tail.push_back(0);
  // The last 57 bytes hold 64 00, FA 00 and 32 00 (100, 250 and 50) and seven bytes of 10, numbers
  // also found among the login defaults. After them come the greeting text and a closing zero.
  EXPECT_EQ(ToHex(ByteVec(f.end() - 57, f.end())), ToHex(tail));
  EXPECT_EQ(ToHex(f), ToHex(ExpectedGameState({1, "Al", 100, 100}, 1, {})));
}

TEST(GameState, WelcomePacketGoesFirstThenThePauseThenTheState) {
  SlotRig rig;
  const ByteVec welcome = Hex("09 00 05 00 34 31 0A 48 69");
  rig.server.SetWelcomePacket(PacketString(std::span<const std::uint8_t>(welcome)));
  const int first = rig.AdoptAndLogin("Bo");
  const int s = rig.Adopt();

  std::vector<std::chrono::milliseconds> pauses;
  ByteVec atPause, arrivalAtPause;
  // The sleep hook records each pause length and drains both peers at that moment. This separates
  // what was sent before the pause from what follows it.
  rig.server.SetSleepFunction([&](std::chrono::milliseconds ms) {
    pauses.push_back(ms);
    atPause = Drain(rig.peer(s));
    arrivalAtPause = Drain(rig.peer(first));
  });
  rig.Login(s, "Al");

  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0], std::chrono::milliseconds(10));
  EXPECT_EQ(ToHex(atPause), ToHex(welcome)) << "only the welcome packet is out before the pause";
  // Slot 0 stands on the new character's tile: it is told before the welcome goes out.
  ByteVec arrival = Hex("39 00 19 00 64 00 64 00 07 01 01 FB 00 00 00 00 02 00 00 00 41 6C");
  // 0x39 = 57 bytes: the block at 100,100 with 02 00 00 00 before the name, matching Al's creature
  // id 2. Then comes the name Al filled out to 30 bytes with zeros, then seven fixed bytes.
  arrival.resize(arrival.size() + 28, 0);
  wire::Raw(arrival, Hex("06 00 01 12 A6 00 00"));
  EXPECT_EQ(ToHex(arrivalAtPause), ToHex(arrival));
  const auto after = rig.Frames(s);
  ASSERT_EQ(after.size(), 1u);
  // Bo, on the same tile, is described in the state that follows the pause.
  EXPECT_EQ(ToHex(after[0]), ToHex(ExpectedGameState({2, "Al", 100, 100}, 1, {{1, "Bo", 100, 100}})));
}

// Where another character stands decides whether it is described and told.
struct Neighbour {
  int dx, dy;
  bool described;
};

class GameStateNeighbour : public ::testing::TestWithParam<Neighbour> {};

TEST_P(GameStateNeighbour, DescribedAndToldOnlyInsideTheWindow) {
  const Neighbour& n = GetParam();
  SlotRig rig;
  const int other = rig.AdoptAndLogin("Bo");
  // Bo logs in first as creature 1. Al logs in second as creature 2 and gets a state 46 bytes
  // larger when Bo is described.
  rig.Place(other, static_cast<unsigned>(100 + n.dx), static_cast<unsigned>(100 + n.dy));
  const int s = rig.Adopt();
  rig.Login(s, "Al");

  const Creature bo{1, "Bo", 100 + n.dx, 100 + n.dy};
  const auto frames = rig.Frames(s);
  ASSERT_EQ(frames.size(), 1u);
  const ByteVec expected =
      ExpectedGameState({2, "Al", 100, 100}, 1, n.described ? std::vector<Creature>{bo} : std::vector<Creature>{});
  EXPECT_EQ(frames[0].size(), n.described ? 962u : 916u);
  EXPECT_EQ(ToHex(frames[0]), ToHex(expected));

  const auto told = rig.Frames(other);
  if (n.described) {
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(ToHex(told[0]), ToHex(ExpectedArrival({2, "Al", 100, 100})));
  } else {
    EXPECT_TRUE(told.empty());
  }
}

// The bounds are those of the view window, 8 west to 9 east and 6 north to 7 south. Of the listed
// offsets inside these bounds, only 0,1 is left out.
INSTANTIATE_TEST_SUITE_P(Places, GameStateNeighbour,
                         ::testing::Values(Neighbour{0, 0, true},    // same tile, before the own block
                                           Neighbour{0, 1, false},   // the tile passed over
                                           Neighbour{0, 2, true},    // the scan goes on after it
                                           Neighbour{9, 7, true},    // the last entry, ended by FE
                                           Neighbour{-8, -6, true},  // the first entry
                                           Neighbour{10, 0, false}, Neighbour{-9, 0, false},
                                           Neighbour{0, 8, false}, Neighbour{0, -7, false}),
                         [](const auto& info) { return OffsetName(info.param.dx, info.param.dy); });

TEST(GameState, SeveralNeighboursInScanAndSlotOrder) {
  SlotRig rig;
  const int a = rig.AdoptAndLogin("A1");
  const int b = rig.AdoptAndLogin("B2");
  const int c = rig.AdoptAndLogin("C3");
  const int idle = rig.Adopt();  // connected, no character
  // A1 and C3 share 95,100, and B2 stands at the window's first column and last row, 92,107. The
  // idle slot stands on the new character's own tile.
  rig.Place(a, 95, 100);
  rig.Place(b, 92, 107);
  rig.Place(c, 95, 100);
  rig.Place(idle, 100, 100);
  // DrainAll drops the neighbours' own login frames, so each later holds only the arrival.
  rig.DrainAll();
  // The new slot is the fifth adopted and gets creature id 5, one more than its slot index.
  const int s = rig.Adopt();
  rig.Login(s, "Al");

  const auto frames = rig.Frames(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedGameState({5, "Al", 100, 100}, 1,
                                                      {{1, "A1", 95, 100}, {2, "B2", 92, 107}, {3, "C3", 95, 100}})));
  for (int k : {a, b, c}) {
    const auto told = rig.Frames(k);
    ASSERT_EQ(told.size(), 1u) << "slot " << k;
    EXPECT_EQ(ToHex(told[0]), ToHex(ExpectedArrival({5, "Al", 100, 100})));
  }
  EXPECT_TRUE(rig.Frames(idle).empty()) << "a slot without a character is never told";
}

TEST(GameState, WindowTilesOutsideTheWorldUseTheFixedValue) {
  SlotRig rig;
  std::memset(rig.server.map()->data(), 0x77, kMapBytes);
  const int s = rig.AdoptAndLogin("Al");
  // At 3,2 the window starts at column -5 and row -4, and at 7999,7999 it reaches column 8008 and
  // row 8006. Both corners put part of the window off the world.
  rig.Place(s, 3, 2);
  rig.server.SendGameState(s);
  const auto frames = rig.Frames(s);
  ASSERT_EQ(frames.size(), 1u);
  const TileFn tile = [](long long i, long long j) { return IsOnMap(i, j) ? std::uint8_t{0x77} : kOutsideTile; };
  EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedGameState({1, "Al", 3, 2}, 1, {}, tile)));

  rig.Place(s, 7999, 7999);
  rig.server.SendGameState(s);
  const auto far = rig.Frames(s);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(ToHex(far[0]), ToHex(ExpectedGameState({1, "Al", 7999, 7999}, 1, {}, tile)));
}

// A character whose client has gone keeps its record and its place: later
// logins see it in their window (and the arrival sent to the gone client
// does no harm).
TEST(GameState, CharacterOfADepartedClientIsStillShown) {
  SlotRig rig;
  StatusRecorder status(rig.server);
  const int gone = rig.AdoptAndLogin("Al");
  rig.Place(gone, 104, 103);
  // ClosePeer ends the client's side. OnTick then notices the end and reports it, and the
  // connection is not marked as closed by the server.
  rig.ClosePeer(gone);
  rig.server.OnTick();
  ASSERT_EQ(status.statusText(), "Connection von Client beendet!");
  ASSERT_FALSE(rig.server.connection(gone).closedByServer);

  const int s = rig.Adopt();
  rig.Login(s, "Bo");
  const auto frames = rig.Frames(s);
  ASSERT_EQ(frames.size(), 1u);
  // Al is still described at 104,103 in Bo's state.
  EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedGameState({2, "Bo", 100, 100}, 1, {{1, "Al", 104, 103}})));
}

// A second login in a slot starts its character afresh at the login place,
// under the same creature id; the others in the new window are told of it as
// of a newcomer, and nothing tells them the old one has gone.
TEST(Login, SecondLoginIsAnArrivalForTheOthersInView) {
  SlotRig rig;
  const int al = rig.AdoptAndLogin("Al");
  const int bo = rig.AdoptAndLogin("Bo");
  const int far = rig.AdoptAndLogin("Fa");
  // Al's old place, 120,100, is twenty columns east of the login place, so the arrival is judged
  // from the new place 100,100. Bo at 103,102 is inside that window; Fa at 121,100 is not.
  rig.Place(al, 120, 100);
  rig.Place(bo, 103, 102);
  rig.Place(far, 121, 100);  // beside Al's old place, outside the new window
  rig.DrainAll();

  rig.Login(al, "Alf", "neu");
  const auto told = rig.Frames(bo);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(ToHex(told[0]), ToHex(ExpectedArrival({1, "Alf", 100, 100})));
  EXPECT_TRUE(rig.Frames(far).empty());
  const auto state = rig.Frames(al);
  ASSERT_EQ(state.size(), 1u);
  // The new state keeps creature id 1 and describes Bo with id 2.
  EXPECT_EQ(ToHex(state[0]), ToHex(ExpectedGameState({1, "Alf", 100, 100}, 1, {{2, "Bo", 103, 102}})));
}

TEST(Login, SetsTheLoginDefaults) {
  SlotRig rig;
  rig.Adopt();
  // The second slot gets creature id 2, and slot 0 stays without a character.
  const int s = rig.Adopt();
  rig.Login(s, "Alice", "secret");
  const PlayerSlot& p = rig.server.slot(s);
  EXPECT_EQ(p.name, "Alice");
  EXPECT_EQ(p.detail1, "000");
  EXPECT_EQ(p.detail2, "You really want to know it?");
  EXPECT_EQ(p.detail3, "Here");
  EXPECT_TRUE(p.detail4.ends_with("@example.invalid")) << p.detail4;
  EXPECT_EQ(p.detail5, "Test it!");
  EXPECT_EQ(p.flag1, 1);
  EXPECT_EQ(p.flag2, 1);
  EXPECT_EQ(p.flag3, 0);
  for (auto v : p.smallValues) EXPECT_EQ(v, 10);
  for (auto v : p.extraValues) EXPECT_EQ(v, 0);
  EXPECT_EQ(p.value1, 100);
  EXPECT_EQ(p.value2, 50);
  EXPECT_EQ(p.value3, 250);
  EXPECT_EQ(p.bigValue, 100u);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 100);
  EXPECT_EQ(p.z, 7);
  EXPECT_EQ(p.direction, 0);
  EXPECT_EQ(p.creatureId, 2u);
  EXPECT_FALSE(rig.server.slot(0).HasCharacter());
  EXPECT_FALSE(std::filesystem::exists(rig.dir.File("Spieler.dat"))) << "a login writes no character file";
}

TEST(Login, NameStopsAtItsOwnFieldAndNeverCarriesThePassword) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Names of 0, 29 and 30 characters all come back whole, and the password geheim never runs into
  // them.
  const Case cases[] = {{"", ""}, {std::string(29, 'N'), std::string(29, 'N')}, {std::string(30, 'N'), std::string(30, 'N')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    SlotRig rig;
    const int s = rig.Adopt();
    rig.Login(s, c.name, "geheim");
    EXPECT_EQ(rig.server.slot(s).name, c.expected);
    const auto frames = rig.Frames(s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedGameState({1, c.expected, 100, 100}, 1, {})));
  }
}

TEST(Login, PasswordRunsToTheEndOfTheBodyWithoutAZero) {
  SlotRig rig;
  const int s = rig.Adopt();
  rig.Account("Al", "abc");
  // LoginBody ends the password with a zero; dropping it makes the body end inside the password
  // field.
  ByteVec body = LoginBody("Al", "abc");
  body.pop_back();  // no closing zero
  rig.LoginWith(s, body);
  EXPECT_EQ(rig.server.slot(s).name, "Al");

  SlotRig other;
  const int t = other.Adopt();
  other.Account("Al", "");
  // The body ends right after the two name bytes, so there is no password at all, and the account
  // with an empty password matches.
  other.LoginWith(t, Hex("00 00 01 01 00 00 00 41 6C"));  // name cut by the end of the body, no password
  EXPECT_EQ(other.server.slot(t).name, "Al");
}

TEST(Login, SecondLoginOrCreationKeepsTheCreatureId) {
  SlotRig rig;
  rig.Adopt();
  const int s = rig.AdoptAndLogin("Al");
  // A creation body sent to a logged-in slot replaces the name and details but keeps creature id
  // 2. It sets flag2 to 0 where a login sets 1.
  rig.server.DispatchPacket(s, CreationBody({"Neu", "pw", "d1", "d2", "d3", "d4@x", "d5"}));
  EXPECT_EQ(rig.server.slot(s).creatureId, 2u);
  EXPECT_EQ(rig.server.slot(s).flag2, 0);
  EXPECT_EQ(rig.server.slot(s).name, "Neu");
  EXPECT_EQ(rig.server.slot(s).detail4, "d4@x");
}

}  // namespace
