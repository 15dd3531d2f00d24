// Routing of received bodies to the game handlers, observed through what the
// sending client receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ServerRig.h"
#include "support/StatusRecorder.h"
#include "support/TestSupport.h"

namespace {

// Names what a frame sent to the client is, so a table can list what a body caused.
std::string Describe(const ByteVec& f) {
  if (f.size() == 916 && f[2] == 0x01 && f[3] == 0x00) return f[872] == 1 ? "login" : "create";
  if (f.size() >= 32 && f[2] == 0x19 && f[9] == 0x00 && f[10] == 0x01) return "step " + std::to_string(f[27]);
  if (f.size() == 17 && f[2] == 0x19 && f[9] == 0x02) return "turn " + std::to_string(f[12]);
  if (f.size() >= 12 && f[2] == 0x65) {
    std::size_t at = 10;
    while (at < f.size() && f[at] != 0x09) ++at;
    return "chat [" + ToHex(ByteVec(f.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, f.size())), f.end() - 1)) +
           "]";
  }
  return "? " + ToHex(f);
}

struct Route {
  int slot;  // the sender, the only slot holding a character
  const char* body;
  std::vector<std::string> received;
};

class Dispatch : public ::testing::TestWithParam<Route> {};

TEST_P(Dispatch, BodyReachesExactlyItsHandlers) {
  const Route& r = GetParam();
  SlotRig rig;
  for (int i = 0; i <= r.slot; ++i) rig.Adopt();
  rig.Login(r.slot, "Al");
  rig.DrainAll();
  StatusRecorder status(rig.server, "unchanged");

  rig.server.DispatchPacket(r.slot, Hex(r.body));

  std::vector<std::string> got;
  for (const ByteVec& f : rig.Frames(r.slot)) got.push_back(Describe(f));
  EXPECT_EQ(got, r.received);
  for (int i = 0; i < r.slot; ++i) EXPECT_TRUE(rig.Frames(i).empty()) << "slot " << i;
  EXPECT_EQ(status.statusText(), "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Dispatch,
    ::testing::Values(Route{3, "05 00 02 00", {"step 2"}},        // step south from slot 3 only
                      Route{0, "05 00 01", {"step 1"}},           // byte 3 beyond the body: no login test
                      Route{0, "0A 00 03", {"turn 3"}},
                      Route{0, "05 00 01 01", {"step 1"}},  // the login goes to its check: only the step answers now
                      Route{0, "09 00 00 01 68 69", {"create", "chat [68 69]"}},
                      Route{0, "09 00 00 00 68 69 00", {"chat [68 69 00]"}},  // zero byte kept
                      Route{0, "09 00 00 00", {"chat []"}},
                      Route{0, "0A 00 00 00", {"turn 0"}},
                      Route{0, "05 00 04 00", {}},
                      Route{0, "0A 00 FF 00", {}},
                      Route{0, "0A", {}},
                      Route{0, "09", {"chat []"}},  // a chat with an empty text
                      Route{0, "07 00 00 00", {}},
                      Route{0, "", {}}),
    [](const auto& info) {
      std::string name = "slot" + std::to_string(info.param.slot) + "_";
      for (const char* c = info.param.body; *c; ++c)
        if (*c != ' ') name += *c;
      return std::string(info.param.body).empty() ? name + "empty" : name;
    });

TEST(DispatchEffects, StepAndLoginChangeTheSendersRecord) {
  SlotRig rig;
  for (int i = 0; i < 4; ++i) rig.Adopt();
  rig.Login(3, "Al");
  rig.server.DispatchPacket(3, Hex("05 00 02 00"));
  EXPECT_EQ(rig.server.slot(3).x, 100);
  EXPECT_EQ(rig.server.slot(3).y, 101);
  EXPECT_EQ(rig.server.slot(3).direction, 2);
  EXPECT_EQ(rig.server.slot(3).creatureId, 4u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.server.slot(i).HasCharacter());

  // Login and step in one body: the step moves the character at once, the
  // login (empty name and password) starts it afresh once its check is done.
  rig.Account("", "");
  rig.server.DispatchPacket(3, Hex("05 00 01 01"));
  EXPECT_EQ(rig.server.slot(3).x, 101);
  EXPECT_EQ(rig.server.slot(3).y, 101);
  rig.server.FinishBackgroundWork();
  EXPECT_EQ(rig.server.slot(3).x, 100);
  EXPECT_EQ(rig.server.slot(3).y, 100);
  EXPECT_EQ(rig.server.slot(3).name, "");
  EXPECT_EQ(rig.server.slot(3).flag2, 1);
}

}  // namespace
