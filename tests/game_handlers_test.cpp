// Steps, turns, chat lines and the chat commands, with the view window that
// decides who else is told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ServerRig.h"
#include "support/TestSupport.h"

namespace {

// Builds the hex text of a run of slice entries, one per tile along a new edge. Each entry is " 0A
// 05" or " 0A 00" and then " FF", and the last one ends in " FE" instead. Every entry is nine
// characters of text, which the slice test uses to cut one out. Example: Entries(92, 3, true)
// gives " 0A 00 FF 0A 05 FF 0A 00 FE".
std::string Entries(int firstColumn, int count, bool alternate) {
  std::string out;
  for (int k = 0; k < count; ++k) {
    // With alternate set, the parity follows each entry's own column, as along the new top row
    // after a north step. Without it, every entry takes firstColumn's parity, as along the single
    // column 110 reached by an east step, where all fourteen entries are " 0A 00".
    const bool odd = alternate ? ((firstColumn + k) % 2 != 0) : (firstColumn % 2 != 0);
    out += odd ? " 0A 05" : " 0A 00";
    out += k + 1 == count ? " FE" : " FF";
  }
  return out;
}

// Two 15-byte blocks without their length prefix: the first at 100,100 (64 00 64 00, floor 07),
// the second at 100,99 (63 00). The mover's frame goes on after them with the slice, while an
// observer gets them alone as a 32-byte frame whose prefix 20 00 counts itself.
const char* const kStepNorthPart =
    "19 00 64 00 64 00 07 00 01 00 00 00 00 00 00 19 00 64 00 63 00 07 01 01 FA 00 01 00 00 00";

class Handlers : public ::testing::Test {
 protected:
  // Every test starts with Al logged in at the login place 100,100, facing north (direction 0).
  void SetUp() override { al = rig.AdoptAndLogin("Al"); }
  const PlayerSlot& Al() { return rig.server.slot(al); }
  SlotRig rig;
  int al = 0;
};

// ---- Steps -------------------------------------------------------------------

TEST_F(Handlers, StepNorthFromTheMiddleOfTheWorld) {
  rig.server.DispatchPacket(al, StepBody(0));
  const auto frames = rig.Frames(al);
  ASSERT_EQ(frames.size(), 1u);
  // 89 bytes: 2 of prefix, 30 of the two blocks, 2 of 0B 00, 18 entries of 3 and the closing 00.
  // The 18 entries are columns 92 to 109 of the new top row 93.
  EXPECT_EQ(frames[0].size(), 89u);
  EXPECT_EQ(ToHex(frames[0]), ToHex(Hex(std::string("59 00 ") + kStepNorthPart + " 0B 00" + Entries(92, 18, true) + " 00")));
  EXPECT_EQ(Al().x, 100);
  EXPECT_EQ(Al().y, 99);
  EXPECT_EQ(Al().direction, 0);
}

TEST_F(Handlers, StepEastFromTheMiddleOfTheWorld) {
  rig.server.DispatchPacket(al, StepBody(1));
  const auto frames = rig.Frames(al);
  ASSERT_EQ(frames.size(), 1u);
  // 77 bytes: the same layout with 14 entries, for rows 94 to 107 of the new column 110.
  EXPECT_EQ(frames[0].size(), 77u);
  EXPECT_EQ(ToHex(frames[0]),
            ToHex(Hex("4D 00 19 00 64 00 64 00 07 00 01 00 00 00 00 00 00 19 00 65 00 64 00 07 01 01 FA 01 01 00 00 00"
                      " 0C 00" +
                      Entries(110, 14, false) + " 00")));
  EXPECT_EQ(Al().x, 101);
  EXPECT_EQ(Al().y, 100);
  EXPECT_EQ(Al().direction, 1);
}

TEST_F(Handlers, StepsInEveryDirectionSendTheNewEdge) {
  struct Case {
    int d;
    int x, y;  // after the step
  };
  // Each case starts where the previous one ended: north from 100,100 to 100,99, east to 101,99,
  // south to 101,100, west back to 100,100, then two steps south.
  const Case cases[] = {{0, 100, 99}, {1, 101, 99}, {2, 101, 100}, {3, 100, 100}, {2, 100, 101}, {2, 100, 102}};
  Creature me{1, "Al", 100, 100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    rig.server.DispatchPacket(al, StepBody(static_cast<unsigned>(c.d)));
    const auto frames = rig.Frames(al);
    ASSERT_EQ(frames.size(), 1u);
    // me still holds the place before the step here; it is moved only after the frame is checked.
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedStepForMover(me, static_cast<unsigned>(c.d), {})));
    me.x = c.x;
    me.y = c.y;
    EXPECT_EQ(Al().x, c.x);
    EXPECT_EQ(Al().y, c.y);
    EXPECT_EQ(Al().direction, c.d);
  }
}

TEST_F(Handlers, SliceListsTheCharacterOnTheNewEdgeAndItSeesTheStep) {
  const int bo = rig.AdoptAndLogin("Bo");
  // After the north step, the window's top row is 99 - 6 = 93 and its columns run from 92 to 109,
  // so 101,93 lies on the new edge.
  rig.Place(bo, 101, 93);
  rig.server.DispatchPacket(al, StepBody(0));

  const auto mine = rig.Frames(al);
  ASSERT_EQ(mine.size(), 1u);
  // Bo's block adds 46 bytes to the mover's frame.
  EXPECT_EQ(mine[0].size(), 89u + 46u);
  ByteVec boBlock;
  wire::Block(boBlock, 2, "Bo");
  const std::string entries = Entries(92, 18, true);
  // Column 101 is the tenth entry: 0A 05, Bo's block, FF.
  const std::size_t at = 9 * 9;  // nine earlier entries of " 0A xx FF"
  const std::string expected = std::string("87 00 ") + kStepNorthPart + " 0B 00" + entries.substr(0, at) + " 0A 05 " +
                               ToHex(boBlock) + " FF" + entries.substr(at + 9) + " 00";
  EXPECT_EQ(ToHex(mine[0]), ToHex(Hex(expected)));

  const auto theirs = rig.Frames(bo);
  ASSERT_EQ(theirs.size(), 1u);
  // Bo gets only the two blocks, without the slice.
  EXPECT_EQ(ToHex(theirs[0]), ToHex(Hex(std::string("20 00 ") + kStepNorthPart)));
}

TEST_F(Handlers, OnlyCharactersInTheNewWindowSeeTheStep) {
  const int left = rig.AdoptAndLogin("Le");   // in the old window only
  const int right = rig.AdoptAndLogin("Ri");  // comes into view on the new edge
  const int idle = rig.Adopt();               // connected, no character, on the new edge
  // After the east step the window runs from column 93 to 110, so column 92 drops out and column
  // 110 comes in.
  rig.Place(left, 92, 100);
  rig.Place(right, 110, 100);
  rig.Place(idle, 110, 101);
  rig.server.DispatchPacket(al, StepBody(1));

  const auto mine = rig.Frames(al);
  ASSERT_EQ(mine.size(), 1u);
  // Ri is listed with creature id 3, the third login; the idle slot on the same edge is not
  // listed.
  EXPECT_EQ(ToHex(mine[0]), ToHex(ExpectedStepForMover({1, "Al", 100, 100}, 1, {{3, "Ri", 110, 100}})));
  EXPECT_TRUE(rig.Frames(left).empty());
  EXPECT_TRUE(rig.Frames(idle).empty());
  const auto theirs = rig.Frames(right);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(ToHex(theirs[0]), ToHex(wire::Framed(StepPart(100, 100, 101, 100, 1, 1))));
}

TEST_F(Handlers, StepsThatWouldLeaveTheWorldAreIgnored) {
  const int bo = rig.AdoptAndLogin("Bo");
  struct Case {
    unsigned x, y, d;
  };
  // World coordinates run from 0 to 7999, so each case faces straight off one border.
  const Case cases[] = {{0, 100, 3}, {7999, 100, 1}, {100, 0, 0}, {100, 7999, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    rig.Place(al, c.x, c.y);
    // Bo on the same tile would be told of any step that went through.
    rig.Place(bo, c.x, c.y);
    // Facing away from the step shows that an ignored step does not even turn the character.
    rig.server.mutableSlot(al).direction = static_cast<std::uint8_t>((c.d + 2) % 4);
    rig.server.DispatchPacket(al, StepBody(c.d));
    EXPECT_TRUE(rig.Frames(al).empty());
    EXPECT_TRUE(rig.Frames(bo).empty());
    EXPECT_EQ(Al().x, c.x);
    EXPECT_EQ(Al().y, c.y);
    EXPECT_EQ(Al().direction, (c.d + 2) % 4);
  }
}

TEST_F(Handlers, SliceReachingBeyondTheWorldUsesTheFixedValue) {
  // Filling the map with 0x77 makes every on-world tile differ from kOutsideTile in the expected
  // frames.
  std::memset(rig.server.map()->data(), 0x77, kMapBytes);
  const TileFn tile = [](long long i, long long j) { return IsOnMap(i, j) ? std::uint8_t{0x77} : kOutsideTile; };
  struct Case {
    unsigned x, y, d;
  };
  // Each new edge lies partly off the world. From 5 west the edge column is 4 - 8 = -4; from 7990
  // east it is 7991 + 9 = 8000; from row 3 north the row is 2 - 6 = -4; from 7995 south it is 7996
  // + 7 = 8003. From 1,1 west the edge goes below zero in both directions.
  const Case cases[] = {{5, 100, 3}, {7990, 100, 1}, {100, 3, 0}, {100, 7995, 2}, {1, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " d" << c.d);
    rig.Place(al, c.x, c.y);
    rig.server.DispatchPacket(al, StepBody(c.d));
    const auto frames = rig.Frames(al);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedStepForMover({1, "Al", c.x, c.y}, c.d, {}, tile)));
  }
}

// ---- Turns -------------------------------------------------------------------

TEST_F(Handlers, TurnEastGoesToTheTurnerAndToCharactersInView) {
  const int near = rig.AdoptAndLogin("Ne");
  const int far = rig.AdoptAndLogin("Fa");
  // Row 108 is eight rows south of Al, one beyond the window's last row; Ne stays on the login
  // tile.
  rig.Place(far, 100, 108);
  // Seventeen bytes at 100,100, floor 7; the byte after FA is the new direction, 01 for east.
  const ByteVec turn = Hex("11 00 19 00 64 00 64 00 07 02 01 FA 01 01 00 00 00");
  for (int round = 0; round < 2; ++round) {  // the same turn twice is sent twice
    rig.server.DispatchPacket(al, TurnBody(1));
    for (int s : {al, near}) {
      const auto frames = rig.Frames(s);
      ASSERT_EQ(frames.size(), 1u) << "slot " << s;
      EXPECT_EQ(ToHex(frames[0]), ToHex(turn));
    }
    EXPECT_TRUE(rig.Frames(far).empty());
  }
  EXPECT_EQ(Al().direction, 1);
  EXPECT_EQ(Al().x, 100);
  EXPECT_EQ(Al().y, 100);
}

TEST_F(Handlers, TurnAtTheCornerOfTheWorld) {
  rig.Place(al, 0, 0);
  rig.server.DispatchPacket(al, TurnBody(3));
  const auto frames = rig.Frames(al);
  ASSERT_EQ(frames.size(), 1u);
  // A turn is not refused at the border: the frame carries 0,0 and direction 3.
  EXPECT_EQ(ToHex(frames[0]), "11 00 19 00 00 00 00 00 07 02 01 FA 03 01 00 00 00");
}

// ---- View window -------------------------------------------------------------

struct ViewCase {
  int dx, dy;
  bool told;
};

class ViewWindow : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewWindow, ReceiverIsToldOnlyInsideTheActorsWindow) {
  const ViewCase& v = GetParam();
  SlotRig rig;
  const int actor = rig.AdoptAndLogin("Al");
  const int receiver = rig.AdoptAndLogin("Bo");
  rig.Place(receiver, static_cast<unsigned>(100 + v.dx), static_cast<unsigned>(100 + v.dy));
  // Al's floor stays 7 from the login, so the receiver stands on another floor.
  rig.server.mutableSlot(receiver).z = 3;  // another floor changes nothing
  // IsInView(receiver, actor) asks whether the receiver lies in the actor's window, and its answer
  // must agree with what the turn delivers.
  EXPECT_EQ(rig.server.IsInView(receiver, actor), v.told);
  rig.server.DispatchPacket(actor, TurnBody(2));
  EXPECT_EQ(rig.Frames(receiver).size(), v.told ? 1u : 0u);
  // The actor gets its own turn wherever the receiver stands.
  EXPECT_EQ(rig.Frames(actor).size(), 1u);
}

// The window spans 8 columns west to 9 east of the actor and 6 rows north to 7 south, 18 by 14
// tiles. Each case sits just inside or just outside one of these bounds, or at a corner.
INSTANTIATE_TEST_SUITE_P(Bounds, ViewWindow,
                         ::testing::Values(ViewCase{0, 0, true}, ViewCase{-8, 0, true}, ViewCase{-9, 0, false},
                                           ViewCase{9, 0, true}, ViewCase{10, 0, false}, ViewCase{0, -6, true},
                                           ViewCase{0, -7, false}, ViewCase{0, 7, true}, ViewCase{0, 8, false},
                                           ViewCase{-8, -6, true}, ViewCase{9, 7, true}, ViewCase{10, 7, false},
                                           ViewCase{9, 8, false}),
                         [](const auto& info) { return OffsetName(info.param.dx, info.param.dy); });

TEST(ViewRange, NotSymmetricAndNeverWraps) {
  SlotRig rig(false);
  const int a = rig.Adopt();
  const int b = rig.Adopt();
  // No login here: only the creature ids are set, one more than the slot index.
  for (int s : {a, b}) rig.server.mutableSlot(s).creatureId = static_cast<std::uint32_t>(s + 1);
  struct Case {
    unsigned sx, sy, cx, cy;
    bool inView;
  };
  // IsInView(a, b) tests a's place against a window around b's. In the wrap cases, around 3 the
  // lower bound 3 - 8 = -5 does not become 65531, so 65535 stays outside. Around 65530 the upper
  // bound 65539 does not become 3, so 5 stays outside.
  const Case cases[] = {
      {109, 100, 100, 100, true},  {100, 100, 109, 100, false},  // nine columns to the east, not back
      {0, 100, 3, 100, true},      {100, 0, 100, 2, true},       // lower bounds below zero do not wrap
      {5, 100, 65530, 100, false}, {100, 5, 100, 65530, false},  // upper bounds above 65535 do not wrap
      {65535, 0, 3, 0, false},
  };
  for (const Case& c : cases) {
    rig.Place(a, c.sx, c.sy);
    rig.Place(b, c.cx, c.cy);
    EXPECT_EQ(rig.server.IsInView(a, b), c.inView) << c.sx << "," << c.sy << " around " << c.cx << "," << c.cy;
  }
}

// ---- Chat and commands -----------------------------------------------------------

TEST_F(Handlers, ChatLineGoesToTheSpeakerAndCharactersInView) {
  const int near = rig.AdoptAndLogin("Ne");
  const int far = rig.AdoptAndLogin("Fa");
  // Column 91 is nine columns west, one beyond the window.
  rig.Place(far, 91, 100);
  rig.Chat(al, "hi");
  // A 16-byte frame: a header at 100,100, floor 7, then the speaker's name and the text with 09
  // between them and a closing zero. The speaker is told as well.
  const ByteVec line = Hex("10 00 65 00 64 00 64 00 07 53 41 6C 09 68 69 00");
  for (int s : {al, near}) {
    const auto frames = rig.Frames(s);
    ASSERT_EQ(frames.size(), 1u) << "slot " << s;
    EXPECT_EQ(ToHex(frames[0]), ToHex(line));
  }
  EXPECT_TRUE(rig.Frames(far).empty());
}

TEST_F(Handlers, PaintWritesTheTileInFrontAndTellsEveryoneInView) {
  const int onTile = rig.AdoptAndLogin("Bo");
  rig.Place(onTile, 100, 99);  // stands on the painted tile and is not listed in the packet
  rig.Chat(al, "paint5#");
  // The paint frame is 14 bytes, placed at the painted tile 100,99 and carrying the new value 05.
  // Each receiver first gets the chat line, then this frame.
  const ByteVec paint = Hex("0E 00 19 00 64 00 63 00 07 00 01 0A 05 FF");
  for (int s : {al, onTile}) {
    const auto frames = rig.Frames(s);
    ASSERT_EQ(frames.size(), 2u) << "slot " << s;
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedChatLine("Al", 100, 100, "paint5#")));
    EXPECT_EQ(ToHex(frames[1]), ToHex(paint));
  }
  // Only the tile in front changes; Al's own tile keeps its 0.
  EXPECT_EQ(rig.server.map()->TileAt(100, 99), 5);
  EXPECT_EQ(rig.server.map()->TileAt(100, 100), 0);
}

TEST_F(Handlers, CreateSendsTheTileInFrontAndTheNumberToEveryoneInView) {
  const int near = rig.AdoptAndLogin("Ne");
  const int far = rig.AdoptAndLogin("Fa");
  rig.Place(near, 108, 94);  // the window's corner
  rig.Place(far, 91, 100);
  // Turning east makes 101,100 the tile in front, and DrainAll clears the turn frames so only the
  // command's frames are counted.
  rig.server.DispatchPacket(al, TurnBody(1));
  rig.DrainAll();
  rig.Chat(al, "create300#");
  for (int s : {al, near}) {
    const auto frames = rig.Frames(s);
    ASSERT_EQ(frames.size(), 2u) << "slot " << s;
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedChatLine("Al", 100, 100, "create300#")));
    // 21 bytes: the tile in front, 101,100, and the number 300 as 2C 01 little-endian in bytes 15
    // and 16.
    EXPECT_EQ(ToHex(frames[1]), "15 00 15 00 00 00 19 00 65 00 64 00 07 01 01 2C 01 00 00 00 00");
  }
  EXPECT_TRUE(rig.Frames(far).empty());
  EXPECT_EQ(rig.server.map()->TileAt(101, 100), 5) << "create changes no tile";
}

TEST_F(Handlers, CommandNumbersAreCutToTheirWidth) {
  struct Case {
    const char* text;
    const char* number;  // the create number's two bytes or the paint byte
  };
  // Create keeps the number's low 16 bits and paint its low 8: -5 gives FB FF, 65537 gives 01 00,
  // 256 gives 00 and 1234567 gives 87. Reading stops at the first non-digit, so paint12x# gives 12
  // and paintx9# gives 0. A leading space or plus sign is accepted, and text after the # is
  // ignored.
  const Case cases[] = {
      {"create-5#", "FB FF"},     {"create65537#", "01 00"}, {"create#", "00 00"},
      {"create 42#", "2A 00"},    {"create+7#", "07 00"},    {"create123456789012345#", "79 DF"},
      {"paint256#", "00"},        {"paint 7#", "07"},        {"paint12x#", "0C"},
      {"paint#", "00"},           {"paint-1#", "FF"},        {"paint1234567#", "87"},
      {"paint5#trailing", "05"},  {"paintx9#", "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Resetting the tile to 0x5A before each case makes a paint of 00 visible and shows that
    // create leaves the tile alone.
    rig.server.map()->SetTile(100, 99, 0x5A);
    rig.Chat(al, c.text);
    const auto frames = rig.Frames(al);
    ASSERT_EQ(frames.size(), 2u);
    const ByteVec& f = frames[1];
    const bool create = std::string(c.text).starts_with("create");
    // The second frame is the command's. For create it is 21 bytes with the number at offsets 15
    // and 16. For paint it is 14 bytes with the value at offset 12, the same value written to the
    // tile.
    if (create) {
      ASSERT_EQ(f.size(), 21u);
      EXPECT_EQ(ToHex(ByteVec(f.begin() + 15, f.begin() + 17)), c.number);
      EXPECT_EQ(rig.server.map()->TileAt(100, 99), 0x5A);
    } else {
      ASSERT_EQ(f.size(), 14u);
      EXPECT_EQ(ToHex(ByteVec(f.begin() + 12, f.begin() + 13)), c.number);
      EXPECT_EQ(rig.server.map()->TileAt(100, 99), Hex(c.number)[0]);
    }
  }
}

TEST_F(Handlers, TextsThatAreNoCommandAreChatOnly) {
  // The command words match only in lower case at the very start of the text, and only with the
  // closing #. A number part of eight characters for paint, or sixteen for create, makes no
  // command, while seven and fifteen still work in the cases above.
  const char* const texts[] = {
      "Paint5#", "Create5#", " paint5#", " create5#", "pain",   "paint",
      "paint5",  "create5",  "paint12345678#",        "create1234567890123456#", "creat5#",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    rig.server.map()->SetTile(100, 99, 0x5A);
    rig.Chat(al, text);
    const auto frames = rig.Frames(al);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedChatLine("Al", 100, 100, text)));
    EXPECT_EQ(rig.server.map()->TileAt(100, 99), 0x5A);
  }
}

TEST_F(Handlers, CommandsAimedOffTheWorldDoNothingButTheChatLine) {
  struct Case {
    unsigned x, y, direction;
  };
  // Each case faces off a border at 0 or 7999, so the tile in front is off the world: the chat
  // line goes out and no command frame follows.
  const Case cases[] = {{0, 100, 3}, {7999, 100, 1}, {100, 0, 0}, {100, 7999, 2}};
  for (const Case& c : cases) {
    for (const char* text : {"paint5#", "create5#"}) {
      SCOPED_TRACE(testing::Message() << text << " at " << c.x << "," << c.y << " facing " << c.direction);
      rig.Place(al, c.x, c.y);
      rig.server.mutableSlot(al).direction = static_cast<std::uint8_t>(c.direction);
      rig.Chat(al, text);
      const auto frames = rig.Frames(al);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedChatLine("Al", c.x, c.y, text)));
    }
  }
}

// The paint frame carries column 256 as 00 01, so columns above 255 are not cut to one byte.
// Column 255 keeps the 5 that odd columns hold.
TEST_F(Handlers, PaintEastOfColumn255ReachesColumn256) {
  rig.Place(al, 255, 40);
  rig.server.mutableSlot(al).direction = 1;
  rig.Chat(al, "paint9#");
  const auto frames = rig.Frames(al);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(ToHex(frames[1]), "0E 00 19 00 00 01 28 00 07 00 01 0A 09 FF");
  EXPECT_EQ(rig.server.map()->TileAt(256, 40), 9);
  EXPECT_EQ(rig.server.map()->TileAt(255, 40), 5);
}

// HandleChat gets 70000 bytes directly, more than any framed body could bring.
TEST_F(Handlers, ChatTooLongForTheFrameIsCutSoTheFrameFits) {
  const int near = rig.AdoptAndLogin("Ne");
  const std::string text(70000, 'a');
  rig.server.HandleChat(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        al);
  // The chat frame has 14 bytes besides the text, so a text of 65521 bytes makes it exactly 65535,
  // the most a two-byte prefix can count. The rest of the 70000 bytes is cut off.
  const ByteVec expected = ExpectedChatLine("Al", 100, 100, std::string(65533 - 12, 'a'));
  ASSERT_EQ(expected.size(), 65535u);
  for (int s : {al, near}) {
    // Raw bytes are read, up to 70000, so anything sent beyond the one frame would show up as
    // extra length.
    const ByteVec got = ReadUpTo(rig.peer(s), 70000, 200);
    EXPECT_EQ(got.size(), 65535u) << "slot " << s;
    EXPECT_TRUE(got == expected) << "slot " << s << " starts " << ToHex(ByteVec(got.begin(), got.begin() + 16));
  }
}

// The chat body has four bytes before the text, so 252 text bytes make it 256 long, and all of the
// text comes back in the line.
TEST_F(Handlers, LongestBodyThatKeepsItsWholeText) {
  const std::string text(252, 'b');  // a 256-byte body
  rig.Chat(al, text);
  const auto frames = rig.Frames(al);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(ToHex(frames[0]), ToHex(ExpectedChatLine("Al", 100, 100, text)));
}

// ---- Slots without a character -----------------------------------------------------

TEST(NoCharacter, ActionsFromItAreIgnoredAndNothingIsSentToIt) {
  SlotRig rig;
  const int idle = rig.Adopt();
  const int al = rig.AdoptAndLogin("Al");
  // idle is adopted before Al, so idle is slot 0 and Al is slot 1.
  rig.Place(idle, 100, 100);  // stands in the window, but holds no character

  // None of these bodies changes the idle slot or reaches anyone. That includes the paint: the
  // tile in front of the idle slot, 100,99, keeps its 0.
  for (const ByteVec& body : {StepBody(1), TurnBody(2), ChatBody("hi"), ChatBody("paint9#")}) {
    rig.server.DispatchPacket(idle, body);
    EXPECT_TRUE(rig.Frames(idle).empty());
    EXPECT_TRUE(rig.Frames(al).empty());
  }
  EXPECT_EQ(rig.server.slot(idle).x, 100);
  EXPECT_EQ(rig.server.slot(idle).direction, 0);
  EXPECT_EQ(rig.server.map()->TileAt(100, 99), 0);

  // Al's step, turn and chat each give one frame to Al, and the idle slot in Al's window gets
  // none.
  for (const ByteVec& body : {StepBody(2), TurnBody(1), ChatBody("hi")}) rig.server.DispatchPacket(al, body);
  EXPECT_EQ(rig.Frames(al).size(), 3u);
  EXPECT_TRUE(rig.Frames(idle).empty());
  // 916 bytes is the size of a game state without neighbours; a described neighbour would add 46.
  rig.server.SendGameState(al);
  const auto state = rig.Frames(al);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].size(), 916u) << "the slot without a character is not described";
  EXPECT_TRUE(rig.Frames(idle).empty());
}

}  // namespace
