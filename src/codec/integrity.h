// The integrity record that kqpack writes into the stub's padding, the CRC-32 it carries,
// and the PE certificate-table entry that a signature adds to the stub's header.
// Portable C++ without the C++ run-time: the stub, kqpack, the tests and the fuzz
// harnesses all use it. The record's layout is described in format.h.
#ifndef KQSETUP_CODEC_INTEGRITY_H
#define KQSETUP_CODEC_INTEGRITY_H

#include <stdint.h>

#include "format.h"

namespace kq {

const uint32_t kRecordLength = 32;
// The last 32 bytes of the stub's header area: the PE headers end long before offset
// 0x400, where the first section starts, and the linker fills the rest with zeros.
const uint32_t kRecordOffset = 0x3E0;
const uint16_t kRecordVersion = 1;

const uint32_t kRecordMagicOffset = 0;
const uint32_t kRecordVersionOffset = 8;
const uint32_t kRecordSizeOffset = 10;
const uint32_t kRecordArchiveLengthOffset = 12;
const uint32_t kRecordArchiveCrcOffset = 16;
const uint32_t kRecordSelfCrcOffset = 28;  // CRC-32 of record bytes 0 to 27

const unsigned char kRecordMagic[8] = {'K', 'Q', 'S', 'e', 'a', 'l', 0x0D, 0x1A};

// An installer may not be larger than a 32-bit file size, so the archive behind the stub
// is at most this long.
const uint32_t kMaxArchiveLength = 0xFFFFFFFFu - kStubLength;

enum RecordState {
  RecordAbsent = 0,   // no magic: a stub without a record, walked to the end of the file
  RecordValid = 1,    // magic, version, size and self-check all right
  RecordDamaged = 2   // the magic is there but the rest does not hold together
};

struct IntegrityRecord {
  uint32_t archiveLength;  // bytes from kStubLength to the end of the last entry
  uint32_t archiveCrc;     // CRC-32 of those bytes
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

// Reads the kRecordLength bytes at `area` (kRecordOffset in the program file).
RecordState ReadIntegrityRecord(const unsigned char* area, IntegrityRecord* record);

// Writes a version 1 record for `record` into the kRecordLength bytes at `area`.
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
