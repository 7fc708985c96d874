// The integrity record's pieces on their own: the CRC-32, the record as written and read
// back (and every way a record can be damaged), and the PE certificate-table entry that a
// signature adds to the stub's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/integrity.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Noise(size_t size, unsigned seed) {
  Bytes data(size);
  for (unsigned char& b : data) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  return data;
}

TEST(Crc32, GivesTheKnownValues) {
  kq::Crc32Table table;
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
    const uint32_t length = static_cast<uint32_t>(std::strlen(c.text));
    EXPECT_EQ(c.crc, kq::Crc32Update(table, 0, bytes, length)) << '"' << c.text << '"';
    EXPECT_EQ(c.crc, kq::Crc32Bitwise(0, bytes, length)) << '"' << c.text << '"';
  }
}

TEST(Crc32, FourBytesAStepAgreesWithOneBitAStepInAnyPieces) {
  kq::Crc32Table table;
  kq::InitCrc32Table(&table);
  const Bytes data = Noise(10007, 3);
  const uint32_t whole = kq::Crc32Bitwise(0, data.data(), static_cast<uint32_t>(data.size()));
  // Pieces of every length from 1 to 9 and some odd starts, so each tail length occurs.
  for (uint32_t piece = 1; piece <= 9; ++piece) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      uint32_t length = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
      crc = kq::Crc32Update(table, crc, data.data() + at, length);
    }
    EXPECT_EQ(whole, crc) << "pieces of " << piece;
  }
  EXPECT_EQ(whole, kq::Crc32Update(table, kq::Crc32Update(table, 0, data.data(), 4097), data.data() + 4097,
                                   static_cast<uint32_t>(data.size() - 4097)));
}

TEST(IntegrityRecord, ReadsBackWhatWasWritten) {
  unsigned char area[kq::kRecordLength];
  std::memset(area, 0xEE, sizeof area);
  kq::WriteIntegrityRecord(area, {123456789u, 0xDEADBEEFu});
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(area, &record));
  EXPECT_EQ(123456789u, record.archiveLength);
  EXPECT_EQ(0xDEADBEEFu, record.archiveCrc);
  // The layout as documented: magic, version 1, size 32, the two numbers, zeros.
  EXPECT_EQ(0, std::memcmp(area, "KQSeal\r\x1A", 8));
  const unsigned char fixed[] = {1, 0, 32, 0, 0x15, 0xCD, 0x5B, 0x07, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(area + 8, fixed, sizeof fixed));
  EXPECT_EQ(kq::Crc32Bitwise(0, area, 28), kq::LoadLe32(area + 28));
  EXPECT_FALSE(kq::IsRecordAreaEmpty(area));
}

TEST(IntegrityRecord, EveryChangedByteIsDamageOrNoRecordAtAll) {
  unsigned char good[kq::kRecordLength];
  kq::WriteIntegrityRecord(good, {5000, 0x12345678u});
  for (uint32_t at = 0; at < kq::kRecordLength; ++at) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      unsigned char area[kq::kRecordLength];
      std::memcpy(area, good, sizeof area);
      area[at] ^= static_cast<unsigned char>(1u << bit);
      kq::IntegrityRecord record{};
      kq::RecordState want = at < 8 ? kq::RecordAbsent : kq::RecordDamaged;
      EXPECT_EQ(want, kq::ReadIntegrityRecord(area, &record)) << "byte " << at << " bit " << bit;
    }
  }
  unsigned char zero[kq::kRecordLength] = {};
  kq::IntegrityRecord record{};
  EXPECT_EQ(kq::RecordAbsent, kq::ReadIntegrityRecord(zero, &record));
  EXPECT_TRUE(kq::IsRecordAreaEmpty(zero));
}

TEST(IntegrityRecord, AnArchiveThatNoFileSizeCanHoldIsDamage) {
  unsigned char area[kq::kRecordLength];
  kq::IntegrityRecord record{};
  kq::WriteIntegrityRecord(area, {kq::kMaxArchiveLength, 0});
  EXPECT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(area, &record));
  kq::WriteIntegrityRecord(area, {kq::kMaxArchiveLength + 1, 0});
  EXPECT_EQ(kq::RecordDamaged, kq::ReadIntegrityRecord(area, &record));
}

// A PE header: "MZ", e_lfanew, "PE\0\0", a COFF header and an optional header of `magic`.
Bytes Header(uint16_t magic, uint32_t directories, uint16_t optionalSize, uint32_t lfanew = 0x80) {
  Bytes image(1024, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = static_cast<unsigned char>(lfanew);
  image[0x3D] = static_cast<unsigned char>(lfanew >> 8);
  std::memcpy(image.data() + lfanew, "PE\0\0", 4);
  image[lfanew + 4 + 16] = static_cast<unsigned char>(optionalSize);
  image[lfanew + 4 + 17] = static_cast<unsigned char>(optionalSize >> 8);
  const uint32_t optional = lfanew + 24;
  image[optional] = static_cast<unsigned char>(magic);
  image[optional + 1] = static_cast<unsigned char>(magic >> 8);
  const uint32_t count = magic == 0x20B ? 108 : 92;
  image[optional + count] = static_cast<unsigned char>(directories);
  return image;
}

void SetLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST(CertificateEntry, IsFoundWhereTheOptionalHeaderKeepsIt) {
  const struct {
    const char* name;
    Bytes image;
    uint32_t length;     // bytes handed over
    bool found;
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
    if (c.found) {
      SetLe32(image, c.entry, 0x12345);
      SetLe32(image, c.entry + 4, 0x678);
    }
    uint32_t entry = 0, table = 0, size = 0;
    EXPECT_EQ(c.found, kq::FindCertificateEntry(image.data(), c.length, &entry, &table, &size)) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(c.entry, entry) << c.name;
    EXPECT_EQ(0x12345u, table) << c.name;
    EXPECT_EQ(0x678u, size) << c.name;
  }
  Bytes huge = Header(0x10B, 16, 224);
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
    EXPECT_EQ(c.cleared, kq::ClearOuterCertificateEntry(image.data(), static_cast<uint32_t>(image.size()), 38400))
        << c.name;
    if (c.cleared) std::fill(before.begin() + kEntry, before.begin() + kEntry + 8, 0);
    EXPECT_TRUE(image == before) << c.name << ": only the entry changes, and only when cleared";
  }
}

}  // namespace
