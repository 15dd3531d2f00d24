/*
 * Fills a slot for a login or a creation. Each entry point first sets the six texts and flag2 its
 * own way. It then calls ApplyCommonValues for the shared numbers, position, direction and
 * creature id. So both paths differ only in texts and flag2.
 */
#include "players/PlayerSlot.h"

#include <utility>

namespace {

// The character values shared by login and creation.
void ApplyCommonValues(PlayerSlot& slot, int slotIndex) {
  slot.flag1 = 1;
  slot.flag3 = 0;
  slot.smallValues.fill(10);
  slot.value1 = 100;
  slot.value2 = 50;
  slot.extraValues.fill(0);
  slot.value3 = 250;
  slot.x = 100;
  slot.y = 100;
  slot.z = 7;
  slot.direction = 0;
  slot.bigValue = 100;
  // Slot index 0 gets creatureId 1, so a filled slot never has the 0 that HasCharacter treats as
  // empty.
  slot.creatureId = static_cast<std::uint32_t>(slotIndex) + 1;
}

}  // namespace

void ApplyLoginDefaults(PlayerSlot& slot, int slotIndex, std::string name) {
  slot.name = std::move(name);
  slot.detail1 = "000";
  slot.detail2 = "You really want to know it?";
  slot.detail3 = "Here";
  slot.detail4 = kPlaceholderEmail;
  slot.detail5 = "Test it!";
  slot.flag2 = 1;
  ApplyCommonValues(slot, slotIndex);
}

void ApplyCreationDefaults(PlayerSlot& slot, int slotIndex, CreationTexts texts) {
  slot.name = std::move(texts.name);
  slot.detail1 = std::move(texts.detail1);
  slot.detail2 = std::move(texts.detail2);
  slot.detail3 = std::move(texts.detail3);
  slot.detail4 = std::move(texts.detail4);
  slot.detail5 = std::move(texts.detail5);
  slot.flag2 = 0;
  ApplyCommonValues(slot, slotIndex);
}
