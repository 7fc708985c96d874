/*
 * Computes CRC-32 by table or bit by bit, reads and writes the integrity record in its 64-byte
 * area, and finds or clears the certificate entry of a PE header. Crc32Update needs a table that
 * InitCrc32Table has filled; the record functions use Crc32Bitwise and so need none. Writer and
 * reader agree on one rule: the self-check covers the bytes from the record's start up to the
 * check itself. ClearOuterCertificateEntry changes a header only where FindCertificateEntry has
 * bounded the entry. No state is kept between calls; the callers own all buffers.
 */
#include "integrity.h"

namespace kq {
namespace {

const uint32_t kCrcPolynomial = 0xEDB88320u;

uint32_t CrcStep(uint32_t c) { return (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1; }

void StoreLe16(unsigned char* p, uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

void StoreLe32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// PE header offsets.
const uint32_t kLfanewOffset = 0x3C;
const uint32_t kCoffHeaderLength = 20;
const uint32_t kOptionalHeaderSizeOffset = 16;  // within the COFF header
const uint16_t kPe32Magic = 0x10B;
const uint16_t kPe32PlusMagic = 0x20B;
const uint32_t kCertificateDirectory = 4;
const uint32_t kDirectoryEntryLength = 8;

// How many bytes a record of `version` takes; 0 for a version this reader does not know.
uint32_t RecordLengthOf(uint16_t version) {
  if (version == kRecordVersion1) return kRecordVersion1Length;
  if (version == kRecordVersion2) return kRecordVersion2Length;
  return 0;
}

}  // namespace

// entries[0] is the plain byte table; entries[k][b] is the CRC step of byte b followed by
// k zero bytes, which lets one step take four bytes.
void InitCrc32Table(Crc32Table* table) {
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = CrcStep(c);
    table->entries[0][b] = c;
  }
  // Needs the plain table complete, since `previous & 0xFF` can pick any of its entries. Each
  // further table sends the one before it through one more zero byte.
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 4; ++k) {
      uint32_t previous = table->entries[k - 1][b];
      table->entries[k][b] = (previous >> 8) ^ table->entries[0][previous & 0xFF];
    }
}

uint32_t Crc32Update(const Crc32Table& table, uint32_t crc, const unsigned char* data,
                     uint32_t length) {
  const uint32_t (*t)[256] = table.entries;
  // Undoes the inversion with which the last call returned, so that pieces chain; a first `crc` of
  // 0 gives all ones.
  uint32_t c = ~crc;
  while (length >= 4) {
    c ^= static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    // The lowest byte came first and has three more bytes behind it, so it takes t[3]; the highest
    // has none and takes t[0].
    c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
    data += 4;
    length -= 4;
  }
  while (length-- > 0) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
  return ~c;
}

uint32_t Crc32Bitwise(uint32_t crc, const unsigned char* data, uint32_t length) {
  uint32_t c = ~crc;
  while (length-- > 0) {
    c ^= *data++;
    for (int bit = 0; bit < 8; ++bit) c = CrcStep(c);
  }
  return ~c;
}

RecordState ReadIntegrityRecord(const unsigned char* area, IntegrityRecord* record) {
  for (uint32_t i = 0; i < sizeof kRecordMagic; ++i)
    if (area[kRecordMagicOffset + i] != kRecordMagic[i]) return RecordAbsent;
  const uint16_t version = LoadLe16(area + kRecordVersionOffset);
  const uint32_t length = RecordLengthOf(version);
  // A version this reader does not know is damage, as a version 1 reader takes version 2
  // to be: a reader that cannot check every value a record carries must not run the archive.
  if (length == 0 || LoadLe16(area + kRecordSizeOffset) != length) return RecordDamaged;
  // Version 1 starts at 32 and its check covers 28 bytes (32 to 59); version 2 starts at 0 and its
  // check covers 60.
  const uint32_t start = kRecordLength - length;
  if (LoadLe32(area + kRecordSelfCrcOffset) != Crc32Bitwise(0, area + start, kRecordSelfCrcOffset - start))
    return RecordDamaged;
  // Filled before the length test below, so `record` can hold values even when the result is
  // RecordDamaged: use them only with RecordValid.
  record->version = version;
  record->archiveLength = LoadLe32(area + kRecordArchiveLengthOffset);
  record->archiveCrc = LoadLe32(area + kRecordArchiveCrcOffset);
  for (uint32_t i = 0; i < kSha256Length; ++i)
    record->archiveSha256[i] = version == kRecordVersion2 ? area[kRecordSha256Offset + i] : 0;
  if (record->archiveLength < kMinArchiveLength || record->archiveLength > kMaxArchiveLength)
    return RecordDamaged;
  return RecordValid;
}

void WriteIntegrityRecord(unsigned char* area, const IntegrityRecord& record) {
  // Zeroing first leaves bytes 52 to 59, which nothing below sets, at zero, and for version 1 the
  // first 32 as well.
  for (uint32_t i = 0; i < kRecordLength; ++i) area[i] = 0;
  const uint32_t length = record.version == kRecordVersion1 ? kRecordVersion1Length : kRecordVersion2Length;
  if (length == kRecordVersion2Length)
    for (uint32_t i = 0; i < kSha256Length; ++i) area[kRecordSha256Offset + i] = record.archiveSha256[i];
  for (uint32_t i = 0; i < sizeof kRecordMagic; ++i) area[kRecordMagicOffset + i] = kRecordMagic[i];
  StoreLe16(area + kRecordVersionOffset, record.version);
  StoreLe16(area + kRecordSizeOffset, static_cast<uint16_t>(length));
  StoreLe32(area + kRecordArchiveLengthOffset, record.archiveLength);
  StoreLe32(area + kRecordArchiveCrcOffset, record.archiveCrc);
  const uint32_t start = kRecordLength - length;
  // Must come last: the check covers the fields stored above.
  StoreLe32(area + kRecordSelfCrcOffset, Crc32Bitwise(0, area + start, kRecordSelfCrcOffset - start));
}

bool IsRecordAreaEmpty(const unsigned char* area) {
  for (uint32_t i = 0; i < kRecordLength; ++i)
    if (area[i] != 0) return false;
  return true;
}

bool FindCertificateEntry(const unsigned char* image, uint32_t length, uint32_t* entryOffset,
                          uint32_t* tableOffset, uint32_t* tableSize) {
  if (length < kLfanewOffset + 4 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t pe = LoadLe32(image + kLfanewOffset);
  // Every offset below is checked against `length` before it is used; the subtraction
  // form keeps a huge e_lfanew from wrapping around.
  if (pe > length || length - pe < 4 + kCoffHeaderLength + 2) return false;
  if (image[pe] != 'P' || image[pe + 1] != 'E' || image[pe + 2] != 0 || image[pe + 3] != 0)
    return false;
  // The test above left room for the magic's two bytes, so `optional` lies below `length` and
  // `length - optional` further down cannot wrap.
  const uint32_t optional = pe + 4 + kCoffHeaderLength;
  const uint32_t optionalSize = LoadLe16(image + pe + 4 + kOptionalHeaderSizeOffset);
  const uint16_t magic = LoadLe16(image + optional);
  uint32_t countOffset;
  if (magic == kPe32Magic)
    countOffset = 92;
  else if (magic == kPe32PlusMagic)
    countOffset = 108;
  else
    return false;
  // The directories follow the 4-byte count: entry 4 lies at 96 + 32 = 128 in PE32 and at 112 + 32
  // = 144 in PE32+.
  const uint32_t directories = countOffset + 4;
  const uint32_t entry = directories + kCertificateDirectory * kDirectoryEntryLength;
  if (optionalSize < entry + kDirectoryEntryLength) return false;
  if (length - optional < entry + kDirectoryEntryLength) return false;
  if (LoadLe32(image + optional + countOffset) <= kCertificateDirectory) return false;
  *entryOffset = optional + entry;
  *tableOffset = LoadLe32(image + optional + entry);
  *tableSize = LoadLe32(image + optional + entry + 4);
  return true;
}

bool ClearOuterCertificateEntry(unsigned char* image, uint32_t length, uint32_t imageLength) {
  uint32_t entry = 0, offset = 0, size = 0;
  if (!FindCertificateEntry(image, length, &entry, &offset, &size)) return false;
  if (offset == 0 && size == 0) return false;
  // This directory entry holds a file offset, not a memory address, so it compares with
  // `imageLength` directly. With an `imageLength` of 38,400, a table of 400 bytes at 38,000 ends
  // just inside and stays; one of 8 bytes at 38,400 is cleared.
  if (offset <= imageLength && size <= imageLength - offset) return false;  // lies inside
  for (uint32_t i = 0; i < kDirectoryEntryLength; ++i) image[entry + i] = 0;
  return true;
}

}  // namespace kq
