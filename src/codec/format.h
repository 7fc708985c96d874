// The payload archive as it sits behind the stub in setup.exe.
//
//   offset 0                      kStubLength                                  end of file
//   +-----------------------------+---------+---------+---------+-----+---------+
//   | stub (the program image,    | entry 0 | entry 1 | entry 2 | ... | entry k |
//   | zero-padded to its length)  | script  | license | payload files ...       |
//   +-----------------------------+---------+---------+---------+-----+---------+
//
// One entry (little-endian; offsets from the entry's start):
//    0  4  signature "KQ1\0" (written, never examined)
//    4  4  totalLength: the whole entry, header and stream
//    8  2  dosDate      10  2  dosTime      12  1  attributes
//   13  1  nameLength n 14  n  name (ANSI, no terminator)
//   14+n 4 uncompressedSize
//   18+n   the LZHUF stream, to totalLength
//
// The stub reads an entry from offset 4 on into memory ("the copy"), so the copy's
// offsets are the entry's minus 4.
//
// The integrity record (integrity.h): kqpack writes it into the stub's zero padding, the
// last 64 bytes of the PE header area (file offsets 960 to 1,023, 0x3C0 to 0x3FF): room
// that costs the image nothing and that no code or data of the stub uses. The headers end
// at 0x268 (six sections; each more takes 40 bytes), the linker pads with zeros up to the
// first section at 0x400, and the build checks that the 64 bytes are zero. A record ends
// at 0x400; its size field says where it starts. Little-endian; offsets from 0x3C0:
//
//   0x3C0        0x3E0     0x3E8 0x3EA 0x3EC      0x3F0      0x3F4       0x3FC  0x400
//   +------------+---------+-----+-----+----------+----------+-----------+------+
//   | SHA-256    | magic   | ver | size| archive  | archive  | zero      | self |
//   | (version 2)|         |     |     | Length   | Crc      |           | CRC  |
//   +------------+---------+-----+-----+----------+----------+-----------+------+
//    0  32 archiveSha256: SHA-256 (FIPS 180-4) of the archive, most significant byte first
//   32   8 magic "KQSeal\r\x1A" (4B 51 53 65 61 6C 0D 1A)
//   40   2 version: 2             42  2  size of the record: 64
//   44   4 archiveLength: bytes from offset 38,400 to the end of the last entry
//   48   4 archiveCrc: CRC-32 (zip's) of those bytes
//   52   8 zero (room for later versions)
//   60   4 CRC-32 of record bytes 0 to 59
// Version 1 (what kqpack wrote before) is the same from the magic on, with version 1,
// size 32, and its self-check over bytes 32 to 59; it starts at 0x3E0 and has no
// SHA-256. Readers tell the two apart by the version field, found at 0x3E8 in both;
// setup and kqpack read both.
// No magic: no record, and the entries are walked to the end of the file. The magic with
// any other version, a size that is not its version's, or a wrong self-check: a damaged
// installer. So a version 1 reader (an older stub or kqpack) takes a version 2 record
// for damage and refuses the installer rather than run it with the SHA-256 unchecked.
// With a record, the archive ends at 38,400 + archiveLength, and every value it carries
// must match the archive: a CRC-32 or a SHA-256 that differs is damage alike. What follows
// (an Authenticode signature, which osslsigncode appends and names in the PE header) is
// never read as an entry. The CRC and the SHA-256 leave out the stub, whose header a
// signature edits. The CRC-32 finds damage, but any changed archive can be made to match
// it again with four more bytes changed; no changed archive that matches the SHA-256 is
// known to be findable. Neither is a secret: whoever rewrites the archive can rewrite the
// record, so the SHA-256 vouches for the archive as far as something vouches for the
// record (a signature over the file, or the digest published apart).
// This header is portable C++: the stub, the packer and the host tests all include it.
#ifndef KQSETUP_CODEC_FORMAT_H
#define KQSETUP_CODEC_FORMAT_H

#include <stdint.h>

#include "stub_length.h"

namespace kq {

const uint32_t kStubLength = KQ_STUB_LENGTH;

const uint32_t kEntrySignatureOffset = 0;
const uint32_t kEntryTotalLengthOffset = 4;
const uint32_t kEntryDateOffset = 8;
const uint32_t kEntryTimeOffset = 10;
const uint32_t kEntryAttributesOffset = 12;
const uint32_t kEntryNameLengthOffset = 13;
const uint32_t kEntryNameOffset = 14;
// Header, name length byte included, plus the uncompressed size field: an entry with a
// name of n bytes is at least kEntryMinimumLength + n bytes long.
const uint32_t kEntryMinimumLength = 18;
// Offsets inside the in-memory copy (the entry from its totalLength field on).
const uint32_t kCopyOffset = 4;
// The most entries setup reads: the script, the license and the payload files that the
// [Uninstall] file keys leave room for (key_names.h: 27,930 keys, two of them for the
// license and the log), 27,930 in all. Whatever lies behind them is never read as an entry.
const uint32_t kMaxSetupEntries = 27930;

const unsigned char kEntrySignature[4] = {'K', 'Q', '1', 0};

// MS-DOS attribute bits as stored in an entry.
const uint8_t kAttrReadOnly = 0x01;
const uint8_t kAttrHidden = 0x02;
const uint8_t kAttrSystem = 0x04;
const uint8_t kAttrVolume = 0x08;
const uint8_t kAttrDirectory = 0x10;
const uint8_t kAttrArchive = 0x20;
// The value Windows uses for "no attributes" (FILE_ATTRIBUTE_NORMAL).
const uint32_t kFileAttributeNormal = 0x80;

inline uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The file attributes that an installed file gets from its stored attribute byte: an
// ordered cascade that keeps archive, system, hidden and read-only and drops the
// directory and volume bits; nothing kept gives kFileAttributeNormal.
uint32_t MapAttributes(uint8_t stored);

// The stub adds six hours to the stored time before it stamps the file. Hours that reach
// 24 to 29 carry into the next day (month and year roll over, leap years counted), so
// every stored time gives a valid time. Other fields are left as they are.
void AdjustDosTime(uint16_t* dosDate, uint16_t* dosTime);

// Why a stored name cannot be placed below the install directory. Steps are the parts
// between '\\' or '/' separators.
enum StoredNameFault {
  NamePlaceable = 0,
  NameEmpty,              // no characters at all
  NameAbsolute,           // starts with '\\' or '/'
  NameHasColon,           // a drive letter or a stream
  NameHasControl,         // NUL or another control character, which would cut or bend the path
  NameHasParentStep,      // a ".." step climbs out
  NameHasDotStep,         // a "." step names the directory itself
  NameHasDevice,          // a step Windows takes for a device (CON, NUL, COM1, LPT1.txt...)
  NameStepEndsInDotOrBlank  // Windows strips them, so two stored names would be one file
};

// The first fault of a stored name, or NamePlaceable.
StoredNameFault FindStoredNameFault(const char* name, uint32_t length);

// True when a stored name may be placed below the install directory.
inline bool IsSafeStoredName(const char* name, uint32_t length) {
  return FindStoredNameFault(name, length) == NamePlaceable;
}

}  // namespace kq

#endif
