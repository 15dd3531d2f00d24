// PlayerSlot: the server's whole record of one connection's character. Ten
// exist for the life of the server; a creatureId of 0 marks a slot that holds
// no character yet. The connection itself is kept by the server beside the
// slot (see net/Connection.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct PlayerSlot {
  std::string name;      // shown to others in its creature block, used by chat
  std::string password;  // as received; only its hash ever leaves memory
  std::string detail1;
  std::string detail2;
  std::string detail3;
  std::string detail4;  // an e-mail address
  std::string detail5;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;  // 1 after a login, 0 after a creation
  std::uint8_t flag3 = 0;
  std::array<std::uint8_t, 7> smallValues{};
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::array<std::uint16_t, 8> extraValues{};
  std::uint16_t value3 = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t z = 0;
  std::uint8_t direction = 0;  // 0 north, 1 east, 2 south, 3 west
  std::uint32_t bigValue = 0;
  std::uint32_t creatureId = 0;  // slot index + 1 once a character is set

  bool HasCharacter() const { return creatureId != 0; }
};

// The placeholder e-mail address a logged-in character is given.
inline constexpr const char* kPlaceholderEmail = "spieler@example.invalid";

// Sets every character field to the values a login gives (flag2 = 1, the
// fixed texts) with the received name and password.
void ApplyLoginDefaults(PlayerSlot& slot, int slotIndex, std::string name, std::string password);

// Sets every character field to the values a creation gives (flag2 = 0) with
// the seven received texts.
struct CreationTexts {
  std::string name, password, detail1, detail2, detail3, detail4, detail5;
};
void ApplyCreationDefaults(PlayerSlot& slot, int slotIndex, CreationTexts texts);
