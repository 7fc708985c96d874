// The integrity record's pieces on their own: the CRC-32, the SHA-256, the record of
// either version as written and read back (and every way a record can be damaged), and
// the PE certificate-table entry that a signature adds to the stub's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/integrity.h"
#include "codec/sha256.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A linear congruential generator whose seed wraps modulo 2^32; each byte is the top eight bits of
// the new state. The same seed gives the same bytes, so tests can rebuild the expected data
// without keeping it.
Bytes Noise(size_t size, unsigned seed) {
  Bytes data(size);
  for (unsigned char& b : data) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  return data;
}

// High nibble first and in lower case, to match the digest literals below.
std::string Hex(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

TEST(Crc32, GivesTheKnownValues) {
  kq::Crc32Table table;
  // The table must be filled before the first Crc32Update; Crc32Bitwise works without one and so
  // serves as an independent check.
  kq::InitCrc32Table(&table);
  const struct {
    const char* text;
    uint32_t crc;
  } kCases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : kCases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text);
    // strlen is enough because none of the texts contains a NUL.
    const uint32_t length = static_cast<uint32_t>(std::strlen(c.text));
    EXPECT_EQ(c.crc, kq::Crc32Update(table, 0, bytes, length)) << '"' << c.text << '"';
    EXPECT_EQ(c.crc, kq::Crc32Bitwise(0, bytes, length)) << '"' << c.text << '"';
  }
}

TEST(Crc32, FourBytesAStepAgreesWithOneBitAStepInAnyPieces) {
  kq::Crc32Table table;
  kq::InitCrc32Table(&table);
  const Bytes data = Noise(10007, 3);
  // The bitwise result over the whole buffer is the reference for each split below.
  const uint32_t whole = kq::Crc32Bitwise(0, data.data(), static_cast<uint32_t>(data.size()));
  // Pieces of every length from 1 to 9 and some odd starts, so each tail length occurs.
  for (uint32_t piece = 1; piece <= 9; ++piece) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece is cut to what remains: with pieces of 9, 10007 bytes end in a piece of 8.
      uint32_t length = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
      // The CRC returned by one call is the starting value of the next, and 0 starts a new
      // message. No separate finishing step is needed.
      crc = kq::Crc32Update(table, crc, data.data() + at, length);
    }
    EXPECT_EQ(whole, crc) << "pieces of " << piece;
  }
  // The inner call runs first and its result seeds the outer one. The split at 4097 leaves 5910
  // bytes that start at an odd offset.
  EXPECT_EQ(whole, kq::Crc32Update(table, kq::Crc32Update(table, 0, data.data(), 4097), data.data() + 4097,
                                   static_cast<uint32_t>(data.size() - 4097)));
}

// SHA-256 against the examples of FIPS 180-4 and the NIST test vectors, each fed whole
// and in uneven pieces (so that pieces end inside blocks, on their edges and across
// several), and the state reused for the next message.
TEST(Sha256, GivesTheStandardsValuesInAnyPieces) {
  const struct {
    const char* name;
    std::string message;
    const char* digest;
  } kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // kWhole: the message in one call; the last is a cycle of uneven sizes, an empty call among them.
  const size_t kWhole = SIZE_MAX;
  const std::vector<std::vector<size_t>> kPieces = {{kWhole}, {1}, {3}, {55}, {63}, {64}, {65}, {7, 64, 1, 130, 0, 13, 200}};
  // One state serves the whole test, so Sha256Init has to clear whatever the previous message left
  // behind.
  kq::Sha256State state;
  for (const auto& c : kCases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.message.data());
    for (const std::vector<size_t>& pieces : kPieces) {
      kq::Sha256Init(&state);
      size_t at = 0, k = 0;
      // The do loop makes one call even for the empty message, with length 0.
      do {
        // The index cycles through the sizes and min trims each to what is left, which also turns
        // kWhole into the message length. The 112-byte message under the last cycle is fed as 7,
        // 64, 1 and 40. A size of 0 does not stall the loop, since k moves on regardless.
        const size_t piece = std::min(pieces[k++ % pieces.size()], c.message.size() - at);
        kq::Sha256Update(&state, data + at, static_cast<uint32_t>(piece));
        at += piece;
      } while (at < c.message.size());
      unsigned char digest[kq::kSha256Length];
      kq::Sha256Final(&state, digest);
      EXPECT_EQ(c.digest, Hex(digest, sizeof digest))
          << c.name << ", " << (pieces[0] == kWhole ? "whole" : "pieces of " + std::to_string(pieces[0]) + (pieces.size() > 1 ? " and others" : ""));
    }
  }
}

Bytes Digest(unsigned seed) {
  Bytes digest = Noise(kq::kSha256Length, seed);
  return digest;
}

// The empty braces zero the digest, and it stays zero for version 1, which has no place for one.
// The seed therefore matters for version 2 only.
kq::IntegrityRecord Record(uint16_t version, uint32_t length, uint32_t crc, unsigned seed = 1) {
  kq::IntegrityRecord record{version, length, crc, {}};
  if (version == kq::kRecordVersion2) {
    const Bytes digest = Digest(seed);
    std::copy(digest.begin(), digest.end(), record.archiveSha256);
  }
  return record;
}

TEST(IntegrityRecord, AVersion2RecordReadsBackWhatWasWritten) {
  unsigned char area[kq::kRecordLength];
  // Prefilled with 0xEE so that a byte the writer leaves untouched cannot pass for one of the
  // zeros expected below.
  std::memset(area, 0xEE, sizeof area);
  kq::WriteIntegrityRecord(area, Record(kq::kRecordVersion2, 123456789u, 0xDEADBEEFu, 5));
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(area, &record));
  EXPECT_EQ(kq::kRecordVersion2, record.version);
  EXPECT_EQ(123456789u, record.archiveLength);
  EXPECT_EQ(0xDEADBEEFu, record.archiveCrc);
  EXPECT_EQ(Digest(5), Bytes(record.archiveSha256, record.archiveSha256 + kq::kSha256Length));
  // The layout as documented: the SHA-256 first, then magic, version 2, size 64, the two
  // numbers, zeros, and the self-check over everything before it.
  EXPECT_EQ(Digest(5), Bytes(area, area + 32));
  EXPECT_EQ(0, std::memcmp(area + 32, "KQSeal\r\x1A", 8));
  // These are bytes 40 to 59, little-endian: version 2, size 64, then 123456789 = 0x075BCD15 as 15
  // CD 5B 07, the CRC likewise, and eight zeros.
  const unsigned char fixed[] = {2, 0, 64, 0, 0x15, 0xCD, 0x5B, 0x07, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(area + 40, fixed, sizeof fixed));
  // The self-check covers the first 60 bytes, the digest included, and sits in the last four.
  EXPECT_EQ(kq::Crc32Bitwise(0, area, 60), kq::LoadLe32(area + 60));
  EXPECT_FALSE(kq::IsRecordAreaEmpty(area));
}

TEST(IntegrityRecord, AVersion1RecordStillReads) {
  // As kqpack wrote it before version 2: the last 32 bytes of the area, at 0x3E0; the 32
  // bytes before it are no part of it, whatever they hold.
  unsigned char area[kq::kRecordLength];
  std::memset(area, 0xEE, sizeof area);
  unsigned char* v1 = area + 32;
  // The list gives 28 bytes, and the four for the self-check are left zero. It is spelled out by
  // hand, so the reader is tested here without relying on the writer.
  const unsigned char written[32] = {'K', 'Q', 'S', 'e', 'a', 'l', 0x0D, 0x1A, 1, 0, 32, 0, 0x15, 0xCD, 0x5B, 0x07,
                                     0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(v1, written, 28);
  // For version 1 the self-check starts at the record itself, 32 bytes into the area, and covers
  // 28 bytes. It is then stored low byte first.
  const uint32_t self = kq::Crc32Bitwise(0, v1, 28);
  for (int i = 0; i < 4; ++i) v1[28 + i] = static_cast<unsigned char>(self >> (8 * i));
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(area, &record));
  EXPECT_EQ(kq::kRecordVersion1, record.version);
  EXPECT_EQ(123456789u, record.archiveLength);
  EXPECT_EQ(0xDEADBEEFu, record.archiveCrc);
  // The digest must read as zeros, not as the 0xEE bytes that lie where version 2 would keep it.
  EXPECT_EQ(Bytes(kq::kSha256Length, 0), Bytes(record.archiveSha256, record.archiveSha256 + kq::kSha256Length));

  // The writer gives the same bytes, and zeros before them.
  unsigned char rewritten[kq::kRecordLength];
  std::memset(rewritten, 0xEE, sizeof rewritten);
  kq::WriteIntegrityRecord(rewritten, Record(kq::kRecordVersion1, 123456789u, 0xDEADBEEFu));
  EXPECT_EQ(Bytes(32, 0), Bytes(rewritten, rewritten + 32));
  EXPECT_EQ(Bytes(v1, v1 + 32), Bytes(rewritten + 32, rewritten + 64));
}

// Flips each of the 512 bits of the area in turn, for both versions. One changed bit always
// changes a CRC-32, so no flip inside the record may read as valid.
TEST(IntegrityRecord, EveryChangedByteIsDamageOrNoRecordAtAll) {
  for (uint16_t version : {kq::kRecordVersion1, kq::kRecordVersion2}) {
    unsigned char good[kq::kRecordLength];
    kq::WriteIntegrityRecord(good, Record(version, 5000, 0x12345678u));
    // A version 1 record fills just the second half of the area.
    const uint32_t start = version == kq::kRecordVersion1 ? 32 : 0;
    for (uint32_t at = 0; at < kq::kRecordLength; ++at) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        unsigned char area[kq::kRecordLength];
        std::memcpy(area, good, sizeof area);
        area[at] ^= static_cast<unsigned char>(1u << bit);
        kq::IntegrityRecord record{};
        // A flip ahead of the record does not concern it and leaves it valid. A flip in the eight
        // magic bytes means no record is recognised, so the state is absent and not damaged.
        // Elsewhere, the self-check's own four bytes included, it is damage.
        kq::RecordState want = at < start ? kq::RecordValid
                               : at >= kq::kRecordMagicOffset && at < kq::kRecordMagicOffset + 8 ? kq::RecordAbsent
                                                                                               : kq::RecordDamaged;
        EXPECT_EQ(want, kq::ReadIntegrityRecord(area, &record)) << "version " << version << ", byte " << at << " bit " << bit;
      }
    }
  }
  unsigned char zero[kq::kRecordLength] = {};
  kq::IntegrityRecord record{};
  EXPECT_EQ(kq::RecordAbsent, kq::ReadIntegrityRecord(zero, &record));
  EXPECT_TRUE(kq::IsRecordAreaEmpty(zero));
  // The first byte lies outside a version 1 record and far from the magic, yet it must count as
  // occupied.
  zero[0] = 1;
  EXPECT_FALSE(kq::IsRecordAreaEmpty(zero)) << "the whole area, the SHA-256's place included";
}

// What a version 1 reader makes of version 2 (damage) is what this reader makes of a
// version it does not know, even with every byte of it self-consistent.
TEST(IntegrityRecord, AnotherVersionOrAnotherSizeIsDamage) {
  const struct {
    const char* name;
    uint16_t version;
    uint16_t size;
  } kCases[] = {
      {"version 3", 3, 64},
      {"version 0", 0, 64},
      {"version 2 of 32 bytes", 2, 32},
      {"version 1 of 64 bytes", 1, 64},
  };
  for (const auto& c : kCases) {
    unsigned char area[kq::kRecordLength];
    kq::WriteIntegrityRecord(area, Record(kq::kRecordVersion2, 5000, 0x12345678u));
    // Writing the low byte is enough: the versions and sizes here are below 256, and the high
    // bytes are already zero.
    area[kq::kRecordVersionOffset] = static_cast<unsigned char>(c.version);
    area[kq::kRecordSizeOffset] = static_cast<unsigned char>(c.size);
    // The self-check is computed from where a record of the claimed size would start: from byte 32
    // for 32 bytes, from 0 for 64. It therefore holds, and the pairing of version and size is what
    // remains to be rejected.
    const uint32_t start = c.size == 32 ? 32 : 0;
    const uint32_t self = kq::Crc32Bitwise(0, area + start, kq::kRecordSelfCrcOffset - start);
    for (int i = 0; i < 4; ++i) area[kq::kRecordSelfCrcOffset + i] = static_cast<unsigned char>(self >> (8 * i));
    kq::IntegrityRecord record{};
    EXPECT_EQ(kq::RecordDamaged, kq::ReadIntegrityRecord(area, &record)) << c.name;
  }
}

// A well-formed record of an archive shorter than the script's and the license's two
// entries (0 bytes with the CRC of nothing, say) describes no installer.
TEST(IntegrityRecord, AnArchiveShorterThanTwoEntriesIsDamage) {
  for (uint16_t version : {kq::kRecordVersion1, kq::kRecordVersion2}) {
    // The limit is inclusive: one byte less than two minimal entries is damage, exactly two is
    // valid.
    for (uint32_t length : {0u, 1u, 2 * kq::kEntryMinimumLength - 1, 2 * kq::kEntryMinimumLength}) {
      unsigned char area[kq::kRecordLength];
      kq::IntegrityRecord record{};
      kq::WriteIntegrityRecord(area, Record(version, length, 0));
      EXPECT_EQ(length < 2 * kq::kEntryMinimumLength ? kq::RecordDamaged : kq::RecordValid,
                kq::ReadIntegrityRecord(area, &record))
          << "version " << version << ", " << length << " bytes";
    }
  }
}

// kMaxArchiveLength itself is still valid and one more is damage. The writer stores either value
// as given; the judgement lies with the reader.
TEST(IntegrityRecord, AnArchiveThatNoFileSizeCanHoldIsDamage) {
  for (uint16_t version : {kq::kRecordVersion1, kq::kRecordVersion2}) {
    unsigned char area[kq::kRecordLength];
    kq::IntegrityRecord record{};
    kq::WriteIntegrityRecord(area, Record(version, kq::kMaxArchiveLength, 0));
    EXPECT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(area, &record)) << "version " << version;
    kq::WriteIntegrityRecord(area, Record(version, kq::kMaxArchiveLength + 1, 0));
    EXPECT_EQ(kq::RecordDamaged, kq::ReadIntegrityRecord(area, &record)) << "version " << version;
  }
}

// A PE header: "MZ", e_lfanew, "PE\0\0", a COFF header and an optional header of `magic`.
Bytes Header(uint16_t magic, uint32_t directories, uint16_t optionalSize, uint32_t lfanew = 0x80) {
  // 1024 zeroed bytes hold the headers alone; fields not set below stay zero.
  Bytes image(1024, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // Two bytes of e_lfanew are written, so the offset must stay below 64 KiB, and the headers
  // placed there must also fit in the 1024 bytes.
  image[0x3C] = static_cast<unsigned char>(lfanew);
  image[0x3D] = static_cast<unsigned char>(lfanew >> 8);
  std::memcpy(image.data() + lfanew, "PE\0\0", 4);
  // The optional header's size is at offset 16 of the COFF header, which follows the four
  // signature bytes.
  image[lfanew + 4 + 16] = static_cast<unsigned char>(optionalSize);
  image[lfanew + 4 + 17] = static_cast<unsigned char>(optionalSize >> 8);
  // 24 is the 4-byte signature plus the 20-byte COFF header.
  const uint32_t optional = lfanew + 24;
  image[optional] = static_cast<unsigned char>(magic);
  image[optional + 1] = static_cast<unsigned char>(magic >> 8);
  // The directory count is at 108 in PE32+ (magic 0x20B) and at 92 in PE32. The directories follow
  // right after it, at 112 and 96.
  const uint32_t count = magic == 0x20B ? 108 : 92;
  image[optional + count] = static_cast<unsigned char>(directories);
  return image;
}

// Writes bytewise, so the offset needs no alignment, but four bytes from it must lie within the
// buffer.
void SetLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST(CertificateEntry, IsFoundWhereTheOptionalHeaderKeepsIt) {
  const struct {
    const char* name;
    Bytes image;
    uint32_t length;     // bytes handed over
    bool found;
    // Directories take 8 bytes each, so number 4 starts 32 bytes in. For PE32 that is 0x80 + 24 +
    // 96 + 32 = 280. An optional header of 136 bytes is 96 + 5 * 8, just enough to hold it, while
    // 128 bytes end right before it. Likewise the buffer may end at 288 but not at 284, halfway
    // through the entry.
    uint32_t entry;      // where directory 4 sits
  } kCases[] = {
      {"PE32", Header(0x10B, 16, 224), 1024, true, 0x80 + 24 + 96 + 32},
      {"PE32+", Header(0x20B, 16, 240), 1024, true, 0x80 + 24 + 112 + 32},
      {"five directories", Header(0x10B, 5, 136), 1024, true, 0x80 + 24 + 96 + 32},
      {"four directories", Header(0x10B, 4, 128), 1024, false, 0},
      {"an optional header too small", Header(0x10B, 16, 100), 1024, false, 0},
      {"an unknown magic", Header(0x107, 16, 224), 1024, false, 0},
      {"cut before the entry", Header(0x10B, 16, 224), 0x80 + 24 + 96 + 36, false, 0},
      {"cut right after the entry", Header(0x10B, 16, 224), 0x80 + 24 + 96 + 40, true, 0x80 + 24 + 96 + 32},
      {"e_lfanew past the end", Header(0x10B, 16, 224, 0x80), 0x70, false, 0},
  };
  for (const auto& c : kCases) {
    Bytes image = c.image;
    // Rows without an entry have 0 as its place, and writing there would destroy the "MZ" and fail
    // the lookup for the wrong reason.
    if (c.found) {
      SetLe32(image, c.entry, 0x12345);
      SetLe32(image, c.entry + 4, 0x678);
    }
    uint32_t entry = 0, table = 0, size = 0;
    EXPECT_EQ(c.found, kq::FindCertificateEntry(image.data(), c.length, &entry, &table, &size)) << c.name;
    // Without an entry the three outputs are not examined.
    if (!c.found) continue;
    EXPECT_EQ(c.entry, entry) << c.name;
    EXPECT_EQ(0x12345u, table) << c.name;
    EXPECT_EQ(0x678u, size) << c.name;
  }
  Bytes huge = Header(0x10B, 16, 224);
  // In 32 bits 0xFFFFFFF0 + 24 comes to 8, an offset inside the buffer, so a sum that wrapped
  // would pass a plain bounds check.
  SetLe32(huge, 0x3C, 0xFFFFFFF0u);
  uint32_t entry = 0, table = 0, size = 0;
  EXPECT_FALSE(kq::FindCertificateEntry(huge.data(), static_cast<uint32_t>(huge.size()), &entry, &table, &size))
      << "an e_lfanew near 4 GiB must not wrap around";
}

TEST(CertificateEntry, IsClearedOnlyWhenItsTableLiesOutsideTheImage) {
  const uint32_t kEntry = 0x80 + 24 + 96 + 32;
  const struct {
    const char* name;
    uint32_t offset, size;
    bool cleared;
  } kCases[] = {
      {"behind the image", 38408, 1500, true},
      {"ending one byte past", 38000, 401, true},
      {"ending exactly at the end", 38000, 400, false},
      {"inside", 2000, 100, false},
      {"no table", 0, 0, false},
      {"a size that wraps", 100, 0xFFFFFFF0u, true},
  };
  for (const auto& c : kCases) {
    Bytes image = Header(0x10B, 16, 224);
    SetLe32(image, kEntry, c.offset);
    SetLe32(image, kEntry + 4, c.size);
    Bytes before = image;
    // The buffer holds 1024 bytes of headers and its size is passed for that; 38400 is the
    // separate image length against which the table is measured.
    EXPECT_EQ(c.cleared, kq::ClearOuterCertificateEntry(image.data(), static_cast<uint32_t>(image.size()), 38400))
        << c.name;
    // The expected image gets the same eight bytes zeroed, offset and size, so the comparison of
    // the full buffers also catches a stray write elsewhere.
    if (c.cleared) std::fill(before.begin() + kEntry, before.begin() + kEntry + 8, 0);
    EXPECT_TRUE(image == before) << c.name << ": only the entry changes, and only when cleared";
  }
}

}  // namespace
