// Setup images held whole in memory, for the tests, the fuzz harnesses and the bench:
// one built in a single call (kqpack itself streams its entries to the file), and the
// reader's calls on such an image. Shared by the host and the Windows-side tests.
#ifndef KQSETUP_TESTS_COMMON_SETUP_IMAGE_H
#define KQSETUP_TESTS_COMMON_SETUP_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive.h"
#include "lzhuf_encoder.h"

namespace kqpack {

struct EntryInput {
  EntryMeta meta;
  Bytes data;
};

// One whole entry: its header and its stream.
Bytes MakeEntry(const EntryMeta& meta, const unsigned char* data, size_t size,
                const EncoderOptions& options = {});

// Writes the integrity record for everything behind the stub into the stub's padding
// (replacing any record there). Throws PackError when the image is no longer than the
// stub or too long for a 32-bit file size.
void SealImage(Bytes& image);

// The same with a version 1 record (the archive's length and CRC-32, no SHA-256), as
// kqpack wrote before version 2.
void SealImageVersion1(Bytes& image);

// Overwrites the 4 bytes at `at` of the `length` bytes at `data` so that their CRC-32 is
// `crc` again: how an archive that was changed is made to match a CRC-32 (and cannot be
// made to match a SHA-256). `at` + 4 must not pass `length`.
void ForgeCrc32(unsigned char* data, size_t length, size_t at, uint32_t crc);

// Changes the byte at `changeAt` of a sealed image's archive (both offsets are file
// offsets behind the stub) and forges the 4 bytes at `forgeAt` so that the archive's
// CRC-32 is still the recorded one: only a SHA-256 can tell.
void ChangeKeepingCrc(Bytes& image, size_t changeAt, size_t forgeAt);

// The stub followed by the entries in order (script, license, payload files), sealed
// with its integrity record. Throws PackError for a stub that StubProblem refuses.
Bytes BuildSetupImage(const Bytes& stub, const std::vector<EntryInput>& entries,
                      const EncoderOptions& options = {});

// The stub, the script `script`, License.txt and `payload` empty entries, the i-th named
// `nameOf(i)`, sealed unless `seal` is false: many entries in few bytes.
Bytes ManyEntriesImage(const Bytes& stub, const std::string& script, size_t payload,
                       const std::function<std::string(size_t)>& nameOf, bool seal = true);

// An image held in memory, read through the reader's interface.
class MemoryImage : public ImageReader {
 public:
  explicit MemoryImage(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  void ReadAt(uint64_t offset, unsigned char* out, size_t length) const override;
  std::string name() const override { return "the image"; }

 private:
  const Bytes& bytes_;
};

ArchiveLayout ReadArchive(const Bytes& image);
DecodedEntry DecodeWithStubDecoder(const Bytes& image, const EntryView& entry);
VerifyReport VerifyImage(const Bytes& image, const VerifyOptions& options = {});

}  // namespace kqpack

#endif
