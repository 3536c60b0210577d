/*
 * Tests the frame layer from the checksum up to the stream. It checks the CRC-32C routine against
 * fixed answers and checks its hardware path against its table path. It checks the FrameCodec's
 * seed-derived byte substitution and check word, and the SeedCollector that gathers a four-byte
 * little-endian seed from split reads. It checks the FrameStream that cuts frames from appended
 * bytes and decodes them, and the loading of a replacement base table from a file. Frames come
 * from BuildFrame, and where they must look as they do on the wire, the WireFrame helper encodes
 * them; the stream tests decode them with that same codec.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "TempRoot.h"
#include "wire/BaseTable.h"
#include "wire/Crc32c.h"
#include "wire/DeviceFrame.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"

using namespace korvain::frame;
using korvain::wire::Crc32c;

namespace {
// Views a literal's characters as the unsigned bytes the CRC and codec routines take; the
// terminating zero is not counted, since each caller passes the length itself.
const uint8_t* Bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Builds a plain frame and encodes it in place with `codec`, giving the bytes a peer would send; a
// stream must decode them with the same codec, or every frame fails its check.
std::vector<uint8_t> WireFrame(const FrameCodec& codec, uint32_t cmd, uint32_t id,
                               std::vector<uint8_t> body) {
  auto f = BuildFrame(cmd, id, body);
  codec.Encode(f.data(), f.size());
  return f;
}
}  // namespace

TEST(Crc32c, KnownAnswers) {
  // The seed is the starting register: the same three bytes give different values from 0xFFFFFFFF
  // and from 0, and no final inversion is applied to the result.
  EXPECT_EQ(Crc32c(0xFFFFFFFFu, Bytes("abc"), 3), 0xC9B4C048u);
  EXPECT_EQ(Crc32c(0x00000000u, Bytes("abc"), 3), 0x562F9CCDu);
  // Standard check value 0xE3069283 before the final XOR this codec omits.
  EXPECT_EQ(~Crc32c(0xFFFFFFFFu, Bytes("123456789"), 9), 0xE3069283u);
}

// The instruction and the table agree for every length (the three-stream
// rounds of 3 x 1024 and 3 x 128 bytes at their edges, the 8-byte loop, its
// 4- and 1-byte tails) and every start alignment, whatever the seed.
TEST(Crc32c, HardwareEqualsTableAcrossLengthsAndAlignments) {
  if (!korvain::wire::Crc32cHardwareAvailable()) GTEST_SKIP() << "no SSE4.2 on this CPU";
  // Sixteen spare bytes let every offset from 0 to 15 still reach the longest length, 20000.
  std::vector<uint8_t> data(20000 + 16);
  // A xorshift32 generator (shifts 13, 17, 5) from a fixed start, so the data is the same on every
  // run and a failure can be repeated.
  uint32_t x = 0x2545F491u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t length :
           {0,   1,   3,   4,   7,   8,    9,    15,   16,   17,   31,   63,   64,   65,
            255, 383, 384, 385, 391, 1000, 3071, 3072, 3073, 3456, 4096, 4024, 9216, 20000}) {
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(korvain::wire::Crc32cHardware(seed, p, length),
                  korvain::wire::Crc32cTable(seed, p, length))
            << "seed " << seed << " offset " << offset << " length " << length;
      }
    }
  }
  // Ties the hardware path to a fixed answer as well, not only to the table.
  EXPECT_EQ(korvain::wire::Crc32cHardware(0xFFFFFFFFu, Bytes("abc"), 3), 0xC9B4C048u);
}

TEST(FrameCodec, TablesAreInversePermutations) {
  for (uint32_t seed : {1u, 0x101u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
    FrameCodec c(seed);
    // For each seed the forward table must hold every byte value once and Inverse must undo it at
    // all 256 positions, which is what lets Decode restore each substituted byte.
    EXPECT_TRUE(IsPermutation(c.Forward()));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c.Inverse()[c.Forward()[i]], i);
  }
}

TEST(FrameCodec, SwapIndexUsesWholeSeed) {
  // Seeds 1 and 0x101 share the low byte but pick different partners at i=2.
  std::array<uint8_t, 256> identity{};
  // An identity base table, so any difference between the two codecs comes from the seed alone.
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  FrameCodec a(0x00000001u, identity), b(0x00000101u, identity);
  EXPECT_NE(a.Forward(), b.Forward());
  // A reference of the derivation, with the remainder taken unsigned.
  for (uint32_t seed : {0x80000000u, 0xFFFFFFFFu, 0x00000101u}) {
    std::array<uint8_t, 256> ref = identity;
    // Worked case for the comment above: at i=0 both seeds swap with index 1 (seed % 1 is 0), at
    // i=1 both with 2, but at i=2 seed 1 gives (1 + 1 % 3) % 256 = 2 while 0x101 gives (257 + 2) %
    // 256 = 3. For 0xFFFFFFFF at i=1 the uint32 sum wraps to 0, so the partner is 0.
    for (uint32_t i = 0; i < 256; ++i) std::swap(ref[i], ref[(seed + seed % (i + 1)) % 256]);
    EXPECT_EQ(FrameCodec(seed, identity).Forward(), ref) << seed;
  }
}

TEST(FrameCodec, RoundTripAndEveryFlippedByteFails) {
  FrameCodec codec(0xA5C3E1F7u);
  std::vector<uint8_t> body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  const auto plain = BuildFrame(CMD_READ_VERSION, 9, body);
  auto wire = plain;
  codec.Encode(wire.data(), wire.size());
  EXPECT_EQ(ReadLE32(wire.data()), plain.size());  // length stays plain
  auto decoded = wire;
  ASSERT_TRUE(codec.Decode(decoded.data(), decoded.size()));
  // Bytes 4..7 after Decode are left out of the comparison by clearing them; the plain frame from
  // BuildFrame is expected to hold zeros there.
  decoded[4] = decoded[5] = decoded[6] = decoded[7] = 0;
  auto plainNoCheck = plain;
  EXPECT_EQ(decoded, plainNoCheck);
  // A one-bit change anywhere from byte 4 to the end, in the check word or in the body, must make
  // Decode fail; the length bytes 0..3 are outside this loop.
  for (size_t k = 4; k < wire.size(); ++k) {
    auto bad = wire;
    bad[k] ^= 0x01;
    EXPECT_FALSE(codec.Decode(bad.data(), bad.size())) << "byte " << k;
  }
}

// The codec substitutes 64 bytes at a time where the CPU can and decodes in
// blocks: its wire form equals a byte-by-byte reference for every length
// around those steps and every start alignment, and decodes back.
TEST(FrameCodec, WireFormEqualsByteByByteReference) {
  FrameCodec codec(0x6C1E2D3Bu);
  std::vector<uint8_t> buffer(9000 + 64);
  for (size_t length : {16, 17, 63, 64, 79, 80, 81, 143, 144, 145, 1000, 4111, 4112, 4113, 9000}) {
    for (size_t offset : {0, 1, 7, 13, 32, 63}) {
      std::vector<uint8_t> plain(length);
      // The contents depend on both the length and the offset, so no two runs share the same data.
      for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 31 + length + offset);
      // The first four bytes must hold the frame's own length, as a real frame does.
      WriteLE32(plain.data(), static_cast<uint32_t>(length));
      auto reference = plain;
      // The seed occupies bytes 4..7 while the table CRC is taken over the whole frame; the result
      // then overwrites it, and every byte from 4 on is substituted through Forward.
      WriteLE32(reference.data() + 4, codec.Seed());
      WriteLE32(reference.data() + 4,
                korvain::wire::Crc32cTable(codec.Seed(), reference.data(), length));
      for (size_t k = 4; k < length; ++k) reference[k] = codec.Forward()[reference[k]];

      // Offsets up to 63 within the 64 spare bytes move the frame across the start positions
      // relative to a 64-byte step.
      uint8_t* p = buffer.data() + offset;
      std::memcpy(p, plain.data(), length);
      codec.Encode(p, length);
      ASSERT_EQ(std::vector<uint8_t>(p, p + length), reference)
          << "length " << length << " offset " << offset;
      ASSERT_TRUE(codec.Decode(p, length)) << "length " << length << " offset " << offset;
      // Only bytes from 8 on are compared, because bytes 4..7 are not expected to match the plain
      // copy after Decode.
      EXPECT_EQ(std::memcmp(p + 8, plain.data() + 8, length - 8), 0);
    }
  }
}

TEST(FrameCodec, HeadOnlyFrameTransformsBytes4To15) {
  FrameCodec codec(0x0BADF00Du);
  // A frame with no body, only its 16-byte head.
  auto f = BuildFrame(CMD_CLOSE, 0);
  auto w = f;
  codec.Encode(w.data(), w.size());
  EXPECT_EQ(std::memcmp(w.data(), f.data(), 4), 0);
  EXPECT_NE(std::memcmp(w.data() + 4, f.data() + 4, 12), 0);
  EXPECT_TRUE(codec.Decode(w.data(), w.size()));
}

TEST(SeedCollector, SplitZeroAndTrailingBytes) {
  struct Case {
    std::vector<std::vector<uint8_t>> chunks;
    uint32_t seed;
    std::vector<uint8_t> rest;
  } cases[] = {
      {{{0x78, 0x56, 0x34, 0x12}}, 0x12345678u, {}},
      {{{0x78}, {0x56, 0x34}, {0x12}}, 0x12345678u, {}},
      {{{0, 0, 0, 0}, {1, 0, 0, 0, 9, 8}}, 1u, {9, 8}},
      {{{0, 0}, {0, 0, 2, 0}, {0, 0, 7}}, 2u, {7}},
  };
  for (auto& c : cases) {
    SeedCollector s;
    // The chunks arrive in order, and the seed is assembled little-endian across their boundaries.
    // Any bytes after the seed come back from TakeRest. In the zero-led cases, the leading zeros
    // do not become the seed.
    for (auto& ch : c.chunks) s.Feed(ch.data(), ch.size());
    ASSERT_TRUE(s.Complete());
    EXPECT_EQ(s.Seed(), c.seed);
    EXPECT_EQ(s.TakeRest(), c.rest);
  }
  SeedCollector z;
  uint8_t zeros[8] = {};
  // Eight zero bytes give no seed, so Feed reports false.
  EXPECT_FALSE(z.Feed(zeros, 8));
}

TEST(FrameStream, SplitsAndMergesAcrossReads) {
  FrameCodec codec(0x31415926u);
  auto a = WireFrame(codec, CMD_READ_VERSION, 1, {1, 2, 3});
  auto b = WireFrame(codec, CMD_RX_MSGS, 2, std::vector<uint8_t>(100, 0x55));
  std::vector<uint8_t> all(a);
  all.insert(all.end(), b.begin(), b.end());

  // Both in one chunk.
  FrameStream s1;
  // Both frames in one Append come out one per Next, and then NeedMore.
  s1.Append(all.data(), all.size());
  std::vector<uint8_t> f;
  ASSERT_EQ(s1.Next(codec, f), FrameStream::Result::Frame);
  EXPECT_EQ(MsgHead::Read(f.data()).Command, CMD_READ_VERSION);
  ASSERT_EQ(s1.Next(codec, f), FrameStream::Result::Frame);
  EXPECT_EQ(MsgHead::Read(f.data()).Command, CMD_RX_MSGS);
  EXPECT_EQ(s1.Next(codec, f), FrameStream::Result::NeedMore);

  // Byte by byte: each frame appears once its last byte is in.
  FrameStream s2;
  int frames = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    s2.Append(&all[i], 1);
    auto r = s2.Next(codec, f);
    if (r == FrameStream::Result::Frame) {
      ++frames;
      // A frame appears exactly when its last byte arrives: at a.size() for the first frame and at
      // all.size() for the second.
      EXPECT_TRUE(i + 1 == a.size() || i + 1 == all.size()) << i;
    } else {
      EXPECT_EQ(r, FrameStream::Result::NeedMore);
    }
  }
  EXPECT_EQ(frames, 2);
}

TEST(FrameStream, BadLengthsAndChecksBreakTheStream) {
  FrameCodec codec(7);
  // Lengths shorter than the 16-byte head (0, 4, 15) and lengths above kMaxFrameLength are refused
  // from the head alone.
  for (uint32_t len : {0u, 4u, 15u, kMaxFrameLength + 1, 0xFFFFFFFFu}) {
    FrameStream s;
    uint8_t head[16] = {};
    WriteLE32(head, len);
    s.Append(head, sizeof head);
    std::vector<uint8_t> f;
    EXPECT_EQ(s.Next(codec, f), FrameStream::Result::BadLength) << len;
    auto good = WireFrame(codec, CMD_READ_VERSION, 1, {});
    s.Append(good.data(), good.size());
    // Once broken, the stream stays broken: a valid frame appended afterwards still gives
    // BadLength.
    EXPECT_EQ(s.Next(codec, f), FrameStream::Result::BadLength);
  }
  auto bad = WireFrame(codec, CMD_READ_VERSION, 1, {1, 2});
  // Byte 17 is the last body byte of this 18-byte frame; flipping it must fail the check.
  bad[17] ^= 0xFF;
  auto good = WireFrame(codec, CMD_READ_VERSION, 2, {});
  FrameStream s;
  s.Append(bad.data(), bad.size());
  s.Append(good.data(), good.size());
  std::vector<uint8_t> f;
  EXPECT_EQ(s.Next(codec, f), FrameStream::Result::BadCheck);
  // The failure sticks as well: the good frame queued behind it is never reached.
  EXPECT_EQ(s.Next(codec, f), FrameStream::Result::BadCheck);
}

TEST(BaseTable, ReplaceableByFile) {
  korvain::test::TempRoot root;
  std::array<uint8_t, 256> t{};
  // A missing file gives false.
  EXPECT_FALSE(LoadBaseTableFile(root.path() + "/none", t));
  std::array<uint8_t, 256> rev{};
  for (int i = 0; i < 256; ++i) rev[i] = static_cast<uint8_t>(255 - i);
  const std::string good = root.path() + "/table.bin";
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(rev.data()), 256);
  // A 256-byte file that holds each value once is taken as the table.
  ASSERT_TRUE(LoadBaseTableFile(good, t));
  EXPECT_EQ(t, rev);
  rev[0] = rev[1];  // not a permutation
  const std::string bad = root.path() + "/bad.bin";
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(rev.data()), 256);
  std::array<uint8_t, 256> keep = t;
  // A file that is not a permutation is refused, and `t` keeps its previous contents.
  EXPECT_FALSE(LoadBaseTableFile(bad, t));
  EXPECT_EQ(t, keep);
  EXPECT_TRUE(IsPermutation(DefaultBaseTable()));
}
