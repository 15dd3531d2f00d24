// PlayerSlot: the server's whole record of one connection's character. Ten
// exist for the life of the server; a creatureId of 0 marks a slot that holds
// no character yet. The connection itself is kept by the server beside the
// slot (see server/Connection.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// How many slots (and so characters at once) a server has, numbered from 0.
inline constexpr int kSlotCount = 10;

// Where the numbered fields go: the game state's values block carries value1,
// value3, bigValue, flag1, value2, flag2 and smallValues in that order (see
// GameState.cpp); the character record carries detail1..detail5, the flags,
// the values and the position (see CharacterFile.cpp). detail1..detail5 come
// from a creation body's fields at packet::kCreationDetail1Offset and on.
struct PlayerSlot {
  std::string name;      // shown to others in its creature block, used by chat
  std::string detail1;   // character record only, like detail2..detail5
  std::string detail2;
  std::string detail3;
  std::string detail4;  // an e-mail address
  std::string detail5;
  std::uint8_t flag1 = 0;  // values block and record
  std::uint8_t flag2 = 0;  // values block and record; 1 after a login, 0 after a creation
  std::uint8_t flag3 = 0;  // record only
  std::array<std::uint8_t, 7> smallValues{};  // the values block's last bytes before the greeting; record
  std::uint16_t value1 = 0;  // values block (first) and record
  std::uint16_t value2 = 0;  // values block and record
  std::array<std::uint16_t, 8> extraValues{};  // record only
  std::uint16_t value3 = 0;  // values block (second) and record (last)
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t z = 0;
  std::uint8_t direction = 0;  // 0 north, 1 east, 2 south, 3 west
  std::uint32_t bigValue = 0;  // values block (32-bit, after value3) and record
  std::uint32_t creatureId = 0;  // slot index + 1 once a character is set

  bool HasCharacter() const { return creatureId != 0; }
};

// The placeholder e-mail address a logged-in character is given.
inline constexpr const char* kPlaceholderEmail = "spieler@example.invalid";

// Sets every character field to the values a login gives (flag2 = 1, the
// fixed texts) with the received name. The password is no part of the slot:
// it lives only as long as its check or its hash (see players/Password.h).
void ApplyLoginDefaults(PlayerSlot& slot, int slotIndex, std::string name);

// Sets every character field to the values a creation gives (flag2 = 0) with
// the six received texts besides the password.
struct CreationTexts {
  std::string name, detail1, detail2, detail3, detail4, detail5;
};
void ApplyCreationDefaults(PlayerSlot& slot, int slotIndex, CreationTexts texts);
