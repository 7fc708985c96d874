// Writing and reading setup.exe: the stub followed by the entry chain.
#ifndef KQPACK_ARCHIVE_H
#define KQPACK_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/integrity.h"
#include "codec/lzhuf_decoder.h"
#include "dos_time.h"
#include "lzhuf_encoder.h"
#include "sealing.h"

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

// The stub reads entry offsets and lengths as 32-bit numbers: no installer may reach
// 4 GiB.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull;

// The header of an entry of `size` bytes whose stream is `streamLength` bytes long:
// "KQ1\0", total length, date, time, attributes, name and size. Throws PackError when
// the name or the entry does not fit its fields.
Bytes EntryHeader(const EntryMeta& meta, uint64_t size, uint64_t streamLength);

// What is wrong with a program image as a stub: empty when it is a PE image ("MZ",
// e_lfanew inside the image pointing at "PE\0\0") of exactly the stub length whose
// record area (kq::kRecordOffset) is free for the integrity record (zero, or a record
// already).
std::string StubProblem(const unsigned char* image, size_t length);

// Random access to a setup image, so that reading one never needs the whole file in
// memory.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; throws PackError when it cannot.
  virtual void ReadAt(uint64_t offset, unsigned char* out, size_t length) const = 0;
  // How messages name the image ("setup.exe").
  virtual std::string name() const = 0;
};

// One entry as found in a setup image.
struct EntryView {
  size_t index = 0;
  uint64_t offset = 0;       // file offset of the entry
  uint32_t totalLength = 0;
  bool signatureOk = false;
  EntryMeta meta;
  uint32_t uncompressedSize = 0;
  uint64_t streamOffset() const { return offset + 18 + meta.name.size(); }
  uint64_t streamLength() const { return totalLength - (18u + meta.name.size()); }
};

struct ArchiveLayout {
  std::vector<EntryView> entries;  // at most kq::kMaxSetupEntries
  // Problems with the stub, the integrity record and the chain; the walk stops at an
  // entry it cannot delimit.
  std::vector<std::string> problems;
  uint64_t end = 0;  // where the walk stopped: the end of the last whole entry
  kq::RecordState record = kq::RecordAbsent;
  kq::IntegrityRecord recorded{};  // when record is RecordValid
  uint32_t archiveCrc = 0;         // the CRC of the recorded archive as the file holds it
  Sha256Digest archiveSha256{};    // its SHA-256
  bool recordMatches = false;      // the file holds the recorded archive whole, CRC (and SHA-256) equal
  // An Authenticode signature behind the archive: the PE header's certificate table,
  // ending the file, with up to 7 zero bytes of alignment before it.
  uint64_t signatureLength = 0;    // those bytes together; 0 when unsigned
  // Bytes behind the archive, or behind the last entry setup reads, that are neither an
  // entry setup reads nor the signature: reported by list and extract without failing
  // them; a problem for verify.
  std::string trailing;
};

// Walks the chain behind the stub, reading headers only, up to the end its integrity
// record gives (or, without a record, to the signature or the end of the file), and no
// further than the kq::kMaxSetupEntries entries setup reads: the bytes behind those are
// `trailing`, so the layout never grows with the file. Every problem names the entry and
// its offset. Without a record, what cannot be delimited after the FileNum + 2 entries
// setup reads is `trailing`, not a problem.
ArchiveLayout ReadArchive(const ImageReader& image);

// A match takes at least 10 bits (one for its symbol, nine for its position) and gives
// at most 60 bytes, so no stream byte stands for more than 48 bytes of output.
constexpr uint64_t kMaxBytesPerStreamByte = 48;

// False when the entry claims more bytes than its stream can encode (a damaged size).
bool HasPlausibleSize(const EntryView& entry);

// A stored name, a path or any text from the input fit for a terminal: control
// characters (C0, DEL and C1), which an untrusted file could use to move the cursor,
// retitle the window or rewrite the screen, become \xHH, and so does every byte at or
// above 0x80 that is not part of a well-formed UTF-8 character. Every message kqpack
// prints goes through it.
std::string PrintableName(const std::string& name);

// "entry 2 (app.dll)": how messages name an entry (the name made printable).
std::string DescribeEntry(const EntryView& entry);

// An offset or a value as messages show it: "0x" and upper-case hexadecimal digits.
std::string Hex(uint64_t value);

// What the stub's decoder made of an entry.
struct DecodeOutcome {
  kq::DecodeStatus status = kq::DecodeComplete;
  uint64_t produced = 0;               // bytes it wrote
  bool complete(const EntryView& entry) const {
    return status == kq::DecodeComplete && produced == entry.uncompressedSize;
  }
};

// Decodes an entry with the stub's own decoder, reading its stream in blocks, and hands
// the bytes to `output`. The work is bounded by the stream's length: a size that the
// stream cannot hold ends the decoding at the stream's end.
DecodeOutcome DecodeEntryStream(const ImageReader& image, const EntryView& entry, const WriteStream& output);

// "runs past its size" and the like: what a status other than complete means.
std::string DescribeDamage(const DecodeOutcome& outcome, const EntryView& entry);

struct DecodedEntry {
  Bytes data;                    // what the stub's decoder wrote
  DecodeOutcome outcome;
};

// The same into memory, for small entries (the setup script).
DecodedEntry DecodeWithStubDecoder(const ImageReader& image, const EntryView& entry);

// The setup script (entry 0) of a layout, decoded; empty when it is damaged or too large
// to be one (more than kMaxScriptSize bytes).
constexpr uint32_t kMaxScriptSize = 1u << 20;
std::string ReadScript(const ImageReader& image, const ArchiveLayout& layout, std::string* problem = nullptr);

struct VerifyOptions {
  // Also count what the format allows but kqpack never writes (padding bits that are not
  // zero), and compare each stream with the one this kqpack writes for the bytes it
  // decodes to. That shows damage that still decodes cleanly (a changed position bit),
  // but refuses every entry packed by another encoder or another kqpack.
  bool strict = false;
};

struct VerifyReport {
  size_t entryCount = 0;
  std::vector<std::string> problems;  // empty: the image is sound
  kq::RecordState record = kq::RecordAbsent;
  kq::IntegrityRecord recorded{};     // when record is RecordValid
  uint64_t signatureLength = 0;
};

// Everything `kqpack verify` checks: the stub, the chain, each entry's header, that each
// stream decodes (with the stub's decoder, and read strictly) to exactly its size within
// its own bytes, and the script's FileNum against the entries.
VerifyReport VerifyImage(const ImageReader& image, const VerifyOptions& options = {});

}  // namespace kqpack

#endif
