// The byte-level building blocks of outgoing packets and their framing.
#include <gtest/gtest.h>

#include <string>

#include "wire/PacketString.h"
#include "wire/WireEncoding.h"
#include "support/ServerRig.h"
#include "support/TestSupport.h"

namespace {

// Checks the byte builders for outgoing packets: length framing, raw and text appends on
// PacketString, little-endian integers and positions, fixed-size name fields, creature blocks and
// tile entries. PayloadOf fills n bytes with i * 7 cut to 8 bits, so framed output can be compared
// byte for byte against its payload. Expected bytes are built from Hex strings and the wire::
// helpers and compared as hex text.
PacketString PayloadOf(std::size_t n) {
  PacketString p;
  for (std::size_t i = 0; i < n; ++i) p.AppendByte(static_cast<std::uint8_t>(i * 7));
  return p;
}

TEST(FramePacket, PrefixCountsItselfLowByteFirst) {
  struct Case {
    std::size_t payload;
    const char* prefix;
  };
  // The prefix is the payload size plus 2, low byte first. For example, 254 + 2 = 256 gives 00 01,
  // and 65533 + 2 = 65535 is the largest value that fits, FF FF.
  const Case cases[] = {{0, "02 00"}, {55, "39 00"}, {253, "FF 00"}, {254, "00 01"}, {65533, "FF FF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const PacketString payload = PayloadOf(c.payload);
    const PacketString framed = FramePacket(payload);
    ASSERT_EQ(framed.size(), c.payload + 2);
    EXPECT_EQ(ToHex(ByteVec(framed.bytes().begin(), framed.bytes().begin() + 2)), c.prefix);
    EXPECT_TRUE(std::equal(payload.bytes().begin(), payload.bytes().end(), framed.bytes().begin() + 2));
  }
}

TEST(FramePacket, RefusesPayloadThatWouldWrapThePrefix) {
  // From 65534 on, the size plus 2 exceeds 65535. FramePacket then returns an empty result, and
  // FramePacketInto returns false and leaves out emptied.
  for (std::size_t n : {std::size_t{65534}, std::size_t{65535}, std::size_t{70000}}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(FramePacket(PayloadOf(n)).empty());
    PacketString out{0x01, 0x02};
    EXPECT_FALSE(FramePacketInto(PayloadOf(n), out));
    EXPECT_TRUE(out.empty());
  }
  PacketString out{0x01, 0x02};
  // FramePacketInto replaces the old contents of out: the 01 02 are gone, leaving 05 00 (3 + 2)
  // followed by the payload bytes 0, 7 and 14.
  EXPECT_TRUE(FramePacketInto(PayloadOf(3), out));
  EXPECT_EQ(Bytes(out), Hex("05 00 00 07 0E"));
}

TEST(PacketString, BytesKeepZerosTextsStopAtTheFirstZero) {
  PacketString p;
  p.AppendByte(0x00);
  p.AppendText(std::string_view("ab\0cd", 5));
  p.AppendText("");
  PacketString other{0x00, 0x41, 0x00};
  p.Append(other);
  const std::uint8_t raw[] = {0x00, 0x00};
  p.AppendBytes(raw);
  // Trace: 00, then 61 62 from the text, which stops at its zero and adds no terminator. The empty
  // text adds nothing, and then 00 41 00 and 00 00 are copied raw.
  EXPECT_EQ(Bytes(p), Hex("00 61 62 00 41 00 00 00"));
}

TEST(WireEncoding, IntegersAndPositionsAreLittleEndianAndCut) {
  struct Case {
    std::function<void(PacketString&)> append;
    const char* bytes;
  };
  const Case cases[] = {
      {[](PacketString& p) { AppendU8(p, 0x1FF); }, "FF"},
      {[](PacketString& p) { AppendU16(p, 0x12345); }, "45 23"},
      {[](PacketString& p) { AppendU32(p, 0x0A); }, "0A 00 00 00"},
      {[](PacketString& p) { AppendCreatureId(p, 10); }, "0A 00 00 00"},
      {[](PacketString& p) { AppendPosition(p, 255, 256, 7); }, "FF 00 00 01 07"},
      {[](PacketString& p) { AppendPosition(p, 300, 7999, 0x107); }, "2C 01 3F 1F 07"},
      {[](PacketString& p) { AppendPosition(p, 100, 100, 7); }, "64 00 64 00 07"},
  };
  // Values are cut to the field width: 0x1FF as one byte is FF, and 0x12345 as two bytes is 45 23.
  // A position is x and y as two bytes each plus z as one byte, so 300, 7999, 0x107 gives 2C 01,
  // 3F 1F, 07.
  for (const Case& c : cases) {
    PacketString p;
    c.append(p);
    EXPECT_EQ(ToHex(p), ToHex(Hex(c.bytes)));
  }
}

TEST(WireEncoding, NameFieldPadsToThirtyAndNeverCutsALongerName) {
  for (std::size_t len : {0, 1, 29, 30, 31, 40}) {
    SCOPED_TRACE(len);
    const std::string name(len, 'n');
    PacketString p;
    AppendNameField(p, name);
    ByteVec expected(name.begin(), name.end());
    // Shorter names are zero-padded to 30 bytes, while names of 31 or more are written whole with
    // no padding.
    expected.resize(std::max<std::size_t>(len, 30), 0);
    EXPECT_EQ(Bytes(p), expected);
  }
}

TEST(WireEncoding, CreatureBlockOfSlotZeroWithAThreeLetterName) {
  PacketString p;
  AppendCreatureBlock(p, 1, "Bob");
  ByteVec expected = Hex("FB 00 00 00 00 01 00 00 00 42 6F 62");
  // A 9-byte head, the name padded to 30 bytes and a 7-byte tail make 46 bytes. A 31-character
  // name adds one byte, giving 47.
  expected.resize(expected.size() + 27, 0);
  wire::Raw(expected, Hex("06 00 01 12 A6 00 00"));
  EXPECT_EQ(ToHex(p), ToHex(expected));
  EXPECT_EQ(p.size(), kCreatureBlockSize);

  PacketString longer;
  AppendCreatureBlock(longer, 10, std::string(31, 'x'));
  EXPECT_EQ(longer.size(), 47u);
}

TEST(WireEncoding, TileEntryListsCreaturesInOrderThenItsEndMarker) {
  const std::string thirty(30, 'z');
  const CreatureRef creatures[] = {{3, "Cy"}, {1, thirty}};
  ByteVec blocks;
  wire::Block(blocks, 3, "Cy");
  wire::Block(blocks, 1, thirty);

  PacketString p;
  AppendTileEntry(p, 0x07, creatures, false);
  ByteVec expected = Hex("0A 07");
  wire::Raw(expected, blocks);
  expected.push_back(0xFF);
  // Two 46-byte blocks sit between a 2-byte head and a 1-byte end marker: 2 + 92 + 1 = 95.
  EXPECT_EQ(p.size(), 95u);
  EXPECT_EQ(ToHex(p), ToHex(expected));

  PacketString last;
  AppendTileEntry(last, 0x07, creatures, true);
  // Only the end marker changes when the entry is flagged as the last one.
  expected.back() = 0xFE;
  EXPECT_EQ(ToHex(last), ToHex(expected));

  PacketString empty;
  AppendTileEntry(empty, 0x00, {}, true);
  EXPECT_EQ(ToHex(empty), "0A 00 FE");
}

}  // namespace
