// The wire vocabulary, named once: the kind bytes that open the records of
// every packet the server sends, the marks and fixed bytes inside them, the
// kinds and field offsets of the packets it receives, and the sizes of the
// fixed records. The packet builders in server/, wire/ and app/ (the welcome
// packet) and the fuzz target's checks of outgoing frames use these names;
// the tests keep their own, independent encoders.
//
// Most records open with a 16-bit kind, written as the kind byte and 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packet {

// ---- Record kinds of outgoing packets (each followed by 0x00) ---------------
inline constexpr std::uint8_t kGameStateHead = 0x01;   // game state: kind, CreatureId, view window head
inline constexpr std::uint8_t kViewWindow = 0x0A;      // the view window's Position, then its MapDescription
inline constexpr std::uint8_t kPlace = 0x19;           // Position, then what is at that place now
inline constexpr std::uint8_t kOwnPlace = 0x1A;        // game state: the character's own Position
inline constexpr std::uint8_t kValues = 0x3C;          // game state: the character's values block
inline constexpr std::uint8_t kMapSliceNorth = 0x0B;   // step: the new edge; + direction (0x0B .. 0x0E)
inline constexpr std::uint8_t kChatLine = 0x65;        // Position, speaker and text
inline constexpr std::uint8_t kCreateObject = 0x15;    // create: 0x15 0x00 0x00 0x00, then a kPlace record
// The welcome packet opens with these five bytes ("41" and a line feed after
// its kind), then the operator's text without a closing zero.
inline constexpr std::uint8_t kWelcome = 0x05;
inline constexpr std::uint8_t kWelcomeHead[] = {kWelcome, 0x00, '4', '1', 0x0A};

// ---- What a kPlace record says after its Position -----------------------------
inline constexpr std::uint8_t kPlaceEmptied = 0x00;     // 0x00 0x01: leave record, painted tile
inline constexpr std::uint8_t kPlaceEntered = 0x01;     // 0x01 0x01: arrival, step's enter record, object
inline constexpr std::uint8_t kPlaceTurned = 0x02;      // 0x02 0x01: turn record
inline constexpr std::uint8_t kPlaceOneThing = 0x01;    // the second byte of each
inline constexpr std::uint8_t kFacing = 0xFA;           // then the direction and the CreatureId

// ---- Marks inside records -------------------------------------------------------
inline constexpr std::uint8_t kTileEntry = 0x0A;        // opens a TileEntry
inline constexpr std::uint8_t kTileEnd = 0xFF;          // closes a TileEntry
inline constexpr std::uint8_t kLastTileEnd = 0xFE;      // closes the last TileEntry of a MapDescription
inline constexpr std::uint8_t kMapDescriptionEnd = 0x00;
inline constexpr std::uint8_t kCreatureBlock = 0xFB;    // opens a CreatureBlock
inline constexpr std::uint8_t kChatSpeaker = 0x53;      // before the speaker's name
inline constexpr std::uint8_t kChatText = 0x09;         // between the name and the text
inline constexpr std::uint8_t kFixedRecords = 0x0A;     // game state: opens the six fixed records
inline constexpr std::uint8_t kGreeting = 0x68;         // game state: 0x68 0x00, then the greeting text

// ---- Fixed bytes inside records ---------------------------------------------------
// The text after kGreeting that closes every game state, then one zero byte.
inline constexpr char kGreetingText[] = "HEYO Welcome!!!!!!";
inline constexpr std::size_t kGreetingTextSize = sizeof kGreetingText - 1;  // 18, without the zero
// A creature block: kCreatureBlock, four zero bytes, the CreatureId, the name
// field, then these seven bytes.
inline constexpr std::uint8_t kCreatureBlockTail[] = {0x06, 0x00, 0x01, 0x12, 0xA6, 0x00, 0x00};
// The leave record's last six bytes, where the enter and turn records carry
// kFacing, the direction and the CreatureId: all zero.
inline constexpr std::size_t kLeavePaddingSize = 6;

// ---- Fixed records of the game state --------------------------------------------
// kFixedRecords, then six records of 6 bytes that never change.
inline constexpr std::uint8_t kFixedRecordsBlock[] = {
    kFixedRecords,                       //
    0x14, 0x00, 0x01, 0x5C, 0x00, 0x00,  //
    0x14, 0x00, 0x03, 0x3D, 0x02, 0x00,  //
    0x14, 0x00, 0x04, 0x5C, 0x06, 0x00,  //
    0x14, 0x00, 0x05, 0x5B, 0x02, 0x00,  //
    0x14, 0x00, 0x07, 0x79, 0x00, 0x00,  //
    0x14, 0x00, 0x08, 0x78, 0x03, 0x00,  //
};
// The values block's fixed bytes after flag2, and after the CreatureId.
inline constexpr std::uint8_t kValuesAfterFlags[] = {0x3B, 0x00, 0x28, 0x00, 0x05, 0x32, 0x00};
inline constexpr std::uint8_t kValuesAfterId[] = {0x02, 0x00, 0x3D, 0x00};

// ---- Kinds of incoming bodies (byte 0) -----------------------------------------
inline constexpr std::uint8_t kStepBody = 5;
inline constexpr std::uint8_t kChatBody = 9;
inline constexpr std::uint8_t kTurnBody = 10;
// A login or creation: byte 3 = 1, byte 2 = 1 (login) or 0 (creation).
inline constexpr std::size_t kLoginMarkOffset = 3;
inline constexpr std::size_t kLoginKindOffset = 2;
inline constexpr std::size_t kDirectionOffset = 2;      // of a step or turn body
inline constexpr std::size_t kChatTextOffset = 4;       // of a chat body
// The texts of a login or creation body. Each runs to its first zero byte;
// the name stops at the end of its field (kNameFieldSize bytes), the others
// run on into the next field when they fill theirs (a login body carries the
// name and the password only).
inline constexpr std::size_t kLoginNameOffset = 7;
inline constexpr std::size_t kLoginPasswordOffset = 37;
inline constexpr std::size_t kCreationDetail1Offset = 67;
inline constexpr std::size_t kCreationDetail2Offset = 73;
inline constexpr std::size_t kCreationDetail3Offset = 123;
inline constexpr std::size_t kCreationDetail4Offset = 173;
inline constexpr std::size_t kCreationDetail5Offset = 223;

// ---- Sizes -----------------------------------------------------------------------
inline constexpr std::size_t kLengthPrefixSize = 2;
inline constexpr std::size_t kPositionSize = 5;
inline constexpr std::size_t kCreatureIdSize = 4;
inline constexpr std::size_t kNameFieldSize = 30;
inline constexpr std::size_t kCreatureBlockTailAt = 1 + 4 + kCreatureIdSize + kNameFieldSize;
inline constexpr std::size_t kCreatureBlockSize = 46;   // with a name of at most 30 bytes
static_assert(kCreatureBlockTailAt + sizeof kCreatureBlockTail == kCreatureBlockSize);
inline constexpr std::size_t kEmptyTileEntrySize = 3;
inline constexpr std::size_t kPlaceRecordSize = 15;     // leave, enter and turn records
static_assert(2 + kPositionSize + 2 + kLeavePaddingSize == kPlaceRecordSize);
static_assert(2 + kPositionSize + 2 + 2 + kCreatureIdSize == kPlaceRecordSize);  // enter and turn
inline constexpr std::size_t kStepPartSize = 2 * kPlaceRecordSize;
inline constexpr std::size_t kGameStateHeadSize = 13;
inline constexpr std::size_t kFixedRecordsSize = sizeof kFixedRecordsBlock;  // 37
inline constexpr std::size_t kValuesBlockSize = 57;     // with the greeting and its zero
// kind, value1, value3, bigValue, flag1, value2, flag2, the fixed bytes, the
// CreatureId, the fixed bytes, seven small values, the greeting's kind, text and zero.
static_assert(2 + 2 + 2 + 4 + 1 + 2 + 1 + sizeof kValuesAfterFlags + kCreatureIdSize + sizeof kValuesAfterId + 7 + 2 +
                  kGreetingTextSize + 1 ==
              kValuesBlockSize);
inline constexpr std::size_t kArrivalSize = 55;         // with a name of at most 30 bytes
inline constexpr std::size_t kCreateObjectSize = 19;
inline constexpr std::size_t kPaintSize = 12;
inline constexpr std::size_t kChatLineOverhead = 10;    // the chat line around the name and the text
// Entries of the view window's MapDescription: 18 by 14 tiles less the one
// below the character's own.
inline constexpr std::size_t kViewWindowEntries = 18 * 14 - 1;

}  // namespace packet
