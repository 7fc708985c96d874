// Writing and reading setup.exe: the stub followed by the entry chain.
#ifndef KQPACK_ARCHIVE_H
#define KQPACK_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos_time.h"
#include "lzhuf_encoder.h"

namespace kqpack {

using Bytes = std::vector<unsigned char>;

constexpr uint64_t kMaxEntryData = 0xFFFFFFFFull;  // sizes travel as 32-bit numbers
constexpr size_t kMaxStoredName = 255;            // the name length is one byte
const char* const kLicenseStoredName = "License.txt";

struct EntryMeta {
  std::string name;        // stored name, at most 255 bytes
  DosStamp stamp;          // stored date and time (the stub adds six hours)
  uint8_t attributes = 0x20;
};

// One whole entry: "KQ1\0", total length, date, time, attributes, name, size, stream.
// Throws PackError when the name or the entry does not fit its fields.
Bytes MakeEntry(const EntryMeta& meta, const unsigned char* data, size_t size,
                const EncoderOptions& options = {});

// What is wrong with a program image as a stub: empty when it is a PE image ("MZ",
// e_lfanew inside the image pointing at "PE\0\0") of exactly the stub length.
std::string StubProblem(const unsigned char* image, size_t length);

struct EntryInput {
  EntryMeta meta;
  Bytes data;
};

// The stub followed by the entries in order (script, license, payload files).
// Throws PackError for a stub that StubProblem refuses.
Bytes BuildSetupImage(const Bytes& stub, const std::vector<EntryInput>& entries,
                      const EncoderOptions& options = {});

// One entry as found in a setup image.
struct EntryView {
  size_t index = 0;
  uint64_t offset = 0;       // file offset of the entry
  uint32_t totalLength = 0;
  bool signatureOk = false;
  EntryMeta meta;
  uint32_t uncompressedSize = 0;
  const unsigned char* bytes = nullptr;  // the entry's first byte inside the image
  uint64_t streamLength() const { return totalLength - (18u + meta.name.size()); }
  const unsigned char* stream() const { return bytes + 18 + meta.name.size(); }
};

struct ArchiveLayout {
  std::vector<EntryView> entries;
  // Problems with the stub and the chain; the walk stops at an entry it cannot delimit.
  std::vector<std::string> problems;
};

// Walks the chain behind the stub. Every problem names the entry and its offset.
ArchiveLayout ReadArchive(const Bytes& image);

// A match takes at least 10 bits (one for its symbol, nine for its position) and gives
// at most 60 bytes, so no stream byte stands for more than 48 bytes of output.
constexpr uint64_t kMaxBytesPerStreamByte = 48;

// False when the entry claims more bytes than its stream can encode (a damaged size
// that would make the decoder run on through zero bits).
bool HasPlausibleSize(const EntryView& entry);

// A stored name fit for a terminal: control characters (C0, DEL and C1), which an
// untrusted file could use to move the cursor or rewrite the screen, become \xHH.
std::string PrintableName(const std::string& name);

// "entry 2 (app.dll)": how messages name an entry (the name made printable).
std::string DescribeEntry(const EntryView& entry);

struct DecodedEntry {
  Bytes data;                 // what the stub's decoder wrote
  uint32_t returnedLength;    // the total length the decoder found at the copy's start
  std::vector<uint32_t> writes;  // the length of each write the decoder made
};

// Decodes an entry with the stub's own decoder, from the copy the stub makes (the entry
// from its total-length field on).
DecodedEntry DecodeWithStubDecoder(const EntryView& entry);

struct VerifyReport {
  size_t entryCount = 0;
  std::vector<std::string> problems;  // empty: the image is sound
};

// Everything `kqpack verify` checks: the stub, the chain, each stream (decoded by the
// stub's decoder and read strictly), and the script's FileNum against the entries.
// The format has no checksum, and a changed position bit still gives a well-formed
// stream; so with `reencode` each stream is also compared with the one this encoder
// writes for the decoded bytes. That shows such damage, but also refuses entries
// packed by another encoder (or other encoder settings).
VerifyReport VerifyImage(const Bytes& image, bool reencode = true);

}  // namespace kqpack

#endif
