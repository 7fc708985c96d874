// The integrity record that kqpack writes into the stub's padding, the CRC-32 it carries
// (the SHA-256 is in sha256.h), and the PE certificate-table entry that a signature adds
// to the stub's header. Portable C++ without the C++ run-time: the stub, kqpack, the tests
// and the fuzz harnesses all use it. The record's layout is described in format.h.
#ifndef KQSETUP_CODEC_INTEGRITY_H
#define KQSETUP_CODEC_INTEGRITY_H

#include <stdint.h>

#include "format.h"
#include "sha256.h"

namespace kq {

// The area of the stub's header that holds the record: its last 64 bytes, 0x3C0 to 0x3FF.
// The PE headers end long before (at 0x268 in the stub as linked), the first section
// starts at 0x400, and the linker fills the rest with zeros, which the build checks.
const uint32_t kRecordOffset = 0x3C0;
const uint32_t kRecordLength = 64;
// A record ends where the area ends, and its size says how far back it reaches: version 1
// takes the area's last 32 bytes (0x3E0 on), version 2 all 64. kqpack writes version 2.
const uint16_t kRecordVersion1 = 1;
const uint16_t kRecordVersion2 = 2;
const uint32_t kRecordVersion1Length = 32;
const uint32_t kRecordVersion2Length = 64;

// Offsets within the area. The fields from the magic on sit at the same place in both
// versions; only version 2 has the SHA-256 before them.
const uint32_t kRecordSha256Offset = 0;  // version 2
const uint32_t kRecordMagicOffset = 32;
const uint32_t kRecordVersionOffset = 40;
const uint32_t kRecordSizeOffset = 42;
const uint32_t kRecordArchiveLengthOffset = 44;
const uint32_t kRecordArchiveCrcOffset = 48;
const uint32_t kRecordSelfCrcOffset = 60;  // CRC-32 of the record's bytes before it

const unsigned char kRecordMagic[8] = {'K', 'Q', 'S', 'e', 'a', 'l', 0x0D, 0x1A};

// An installer may not be larger than a 32-bit file size, so the archive behind the stub
// is at most this long.
const uint32_t kMaxArchiveLength = 0xFFFFFFFFu - kStubLength;
// Every installer holds the script and the license, two entries of at least
// kEntryMinimumLength bytes each: a record that claims a shorter archive describes no
// installer, and is damage.
const uint32_t kMinArchiveLength = 2 * kEntryMinimumLength;

enum RecordState {
  RecordAbsent = 0,   // no magic: a stub without a record, walked to the end of the file
  RecordValid = 1,    // magic, version, size and self-check all right
  RecordDamaged = 2   // the magic is there but the rest does not hold together
};

struct IntegrityRecord {
  uint16_t version;        // kRecordVersion1 or kRecordVersion2
  uint32_t archiveLength;  // bytes from kStubLength to the end of the last entry
  uint32_t archiveCrc;     // CRC-32 of those bytes
  unsigned char archiveSha256[kSha256Length];  // their SHA-256 (version 2; zeros in version 1)
};

// CRC-32 as zip and PNG use it (reflected polynomial 0xEDB88320, all ones in and out).
// Start with `crc` 0 and feed the bytes in any number of pieces; each call returns the
// CRC of everything fed so far. The table takes four bytes per step; the caller owns it
// (4 KiB), so the stub keeps it in the block it reads into rather than in its image.
struct Crc32Table {
  uint32_t entries[4][256];
};
void InitCrc32Table(Crc32Table* table);
uint32_t Crc32Update(const Crc32Table& table, uint32_t crc, const unsigned char* data,
                     uint32_t length);
// The same CRC a bit at a time, without a table: for the record's few bytes.
uint32_t Crc32Bitwise(uint32_t crc, const unsigned char* data, uint32_t length);

// Reads the kRecordLength bytes at `area` (kRecordOffset in the program file): a record
// of either version. Before a version 1 record the area's first 32 bytes are not read.
RecordState ReadIntegrityRecord(const unsigned char* area, IntegrityRecord* record);

// Writes `record` into the kRecordLength bytes at `area`: in version 1's layout for
// version 1 (the area's first 32 bytes zeroed), in version 2's for any other.
void WriteIntegrityRecord(unsigned char* area, const IntegrityRecord& record);

// True when the kRecordLength bytes at `area` are all zero (a stub with room for a record).
bool IsRecordAreaEmpty(const unsigned char* area);

// The certificate table (data directory 4) of a PE image whose first `length` bytes are
// at `image`: where the optional header says it sits. `entryOffset` receives the file
// offset of the directory entry itself. False when the header is not there or not whole
// within `length`, or when the image has fewer than five data directories.
bool FindCertificateEntry(const unsigned char* image, uint32_t length, uint32_t* entryOffset,
                          uint32_t* tableOffset, uint32_t* tableSize);

// Clears the certificate-table entry of the image at `image` when the table it names
// does not lie whole within the first `imageLength` bytes of the file (as in the stub
// copied from a signed installer). Returns true when it cleared the entry.
bool ClearOuterCertificateEntry(unsigned char* image, uint32_t length, uint32_t imageLength);

}  // namespace kq

#endif
