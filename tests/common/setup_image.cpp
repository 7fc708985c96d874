/*
 * Builds complete setup images in memory, alters them on purpose and passes them to the reader. An
 * image starts as a copy of the stub and grows by appended entries. Sealing comes last, because
 * the record written into the stub's bytes describes the archive behind it. Callers give file
 * offsets, and the checksum code subtracts the stub's length to get archive offsets.
 */
#include "setup_image.h"

#include <algorithm>

#include "codec/format.h"
#include "codec/integrity.h"
#include "pack_error.h"
#include "sealing.h"

namespace kqpack {
Bytes MakeEntry(const EntryMeta& meta, const unsigned char* data, size_t size,
                const EncoderOptions& options) {
  EntryHeader(meta, size, 0);  // refuses a name or a size that cannot fit before encoding
  Bytes stream = EncodeLzhuf(data, size, options);
  // The header is built again because the stream's length is known only after encoding.
  Bytes entry = EntryHeader(meta, size, stream.size());
  entry.insert(entry.end(), stream.begin(), stream.end());
  return entry;
}

void SealImage(Bytes& image) {
  if (image.size() < kq::kStubLength) throw PackError("the setup image is shorter than the stub");
  const uint64_t archive = image.size() - kq::kStubLength;
  ArchiveChecksums checksums;
  checksums.Add(image.data() + kq::kStubLength, archive);
  // The record lies in front of the checksummed range, so writing it does not alter what it
  // describes, and an image can be sealed again after a change.
  WriteSeal(image.data() + kq::kRecordOffset, archive, checksums);
}

void SealImageVersion1(Bytes& image) {
  if (image.size() <= kq::kStubLength) throw PackError("the setup image holds no archive behind the stub");
  const uint64_t archive = image.size() - kq::kStubLength;
  kq::IntegrityRecord record{kq::kRecordVersion1, static_cast<uint32_t>(archive),
                             Crc32(image.data() + kq::kStubLength, archive), {}};
  kq::WriteIntegrityRecord(image.data() + kq::kRecordOffset, record);
}

namespace {

// The reflected polynomial, for a register that shifts right. One step from register 1 gives
// 0xEDB88320; its set top bit leads UnstepBit back to 1.
const uint32_t kCrcPolynomial = 0xEDB88320u;

// One bit of the CRC register backwards: the step that gave `c` shifted right, and
// brought in the polynomial (whose top bit is set) exactly when the bit it shifted out
// was one.
uint32_t UnstepBit(uint32_t c) { return (c & 0x80000000u) ? ((c ^ kCrcPolynomial) << 1) | 1 : c << 1; }

}  // namespace

void ForgeCrc32(unsigned char* data, size_t length, size_t at, uint32_t crc) {
  if (at + 4 > length) throw PackError("the forged bytes must lie inside the data");
  // The register before the 4 bytes, from the front ...
  const uint32_t before = ~Crc32(data, at);
  // ... and the register they must leave, from the back: each later byte undone.
  uint32_t after = ~crc;
  // Runs from the last byte down to `at` + 4: with length 10 and `at` 2 it undoes bytes 9 to 6. It
  // does nothing when the forged bytes end the data.
  for (size_t i = length; i-- > at + 4;) {
    for (int bit = 0; bit < 8; ++bit) after = UnstepBit(after);
    // The forward calculation mixes the byte in before its eight shifts, so undoing it shifts
    // first and mixes last.
    after ^= data[i];
  }
  // Four bytes go into the register at once and take 32 steps.
  for (int bit = 0; bit < 32; ++bit) after = UnstepBit(after);
  // Since the four bytes are XORed into the register before the 32 steps, the XOR of both
  // registers is the word needed, whatever the bytes held before. Its low byte goes first.
  const uint32_t forged = after ^ before;
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<unsigned char>(forged >> (8 * i));
}

void ChangeKeepingCrc(Bytes& image, size_t changeAt, size_t forgeAt) {
  kq::IntegrityRecord record{};
  if (kq::ReadIntegrityRecord(image.data() + kq::kRecordOffset, &record) != kq::RecordValid)
    throw PackError("the image carries no sound integrity record");
  // A change at `forgeAt` to `forgeAt` + 3 would be overwritten by the forging; `forgeAt` + 4 is
  // the first allowed offset after it.
  if (changeAt < kq::kStubLength || forgeAt < kq::kStubLength || (changeAt >= forgeAt && changeAt < forgeAt + 4))
    throw PackError("the change and the forged bytes must lie apart behind the stub");
  // Flipping one bit guarantees a different byte.
  image.at(changeAt) ^= 0x20;
  ForgeCrc32(image.data() + kq::kStubLength, record.archiveLength, forgeAt - kq::kStubLength, record.archiveCrc);
}

Bytes BuildSetupImage(const Bytes& stub, const std::vector<EntryInput>& entries,
                      const EncoderOptions& options) {
  std::string problem = StubProblem(stub.data(), stub.size());
  if (!problem.empty()) throw PackError("the stub " + problem);
  Bytes image = stub;
  for (const EntryInput& input : entries) {
    Bytes entry = MakeEntry(input.meta, input.data.data(), input.data.size(), options);
    // Checked before appending; an image of exactly kMaxImageSize passes.
    if (image.size() + entry.size() > kMaxImageSize)
      throw PackError("the installer would reach 4 GiB with \"" + input.meta.name + "\"; setup reads no entry beyond 4 GiB - 1");
    image.insert(image.end(), entry.begin(), entry.end());
  }
  SealImage(image);
  return image;
}

Bytes ManyEntriesImage(const Bytes& stub, const std::string& script, size_t payload,
                       const std::function<std::string(size_t)>& nameOf, bool seal) {
  Bytes image = stub;
  const std::string license = "terms";
  for (const Bytes& entry : {MakeEntry({"setup.ini", {0x5821, 0}, 0x20}, reinterpret_cast<const unsigned char*>(script.data()), script.size()),
                             MakeEntry({"License.txt", {0x5821, 0}, 0x20}, reinterpret_cast<const unsigned char*>(license.data()), license.size())})
    image.insert(image.end(), entry.begin(), entry.end());
  for (size_t i = 0; i < payload; ++i) {
    const Bytes header = EntryHeader({nameOf(i), {0x5821, 0}, 0x20}, 0, 0);  // size 0: no stream at all
    image.insert(image.end(), header.begin(), header.end());
  }
  // Without sealing, the stub's record bytes stay as they were passed in.
  if (seal) SealImage(image);
  return image;
}

void MemoryImage::ReadAt(uint64_t offset, unsigned char* out, size_t length) const {
  // Subtracting avoids a sum that could wrap. With 100 bytes, offset 90 and length 20, only 10
  // remain, so it throws; offset 100 with length 0 passes.
  if (offset > bytes_.size() || length > bytes_.size() - offset)
    throw PackError(name() + ": cannot read " + std::to_string(length) + " bytes at offset " + Hex(offset));
  std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length), out);
}

// The temporary reader refers to `image` without copying it, and selects the overload that takes a
// reader.
ArchiveLayout ReadArchive(const Bytes& image) { return ReadArchive(MemoryImage(image)); }

DecodedEntry DecodeWithStubDecoder(const Bytes& image, const EntryView& entry) {
  return DecodeWithStubDecoder(MemoryImage(image), entry);
}

VerifyReport VerifyImage(const Bytes& image, const VerifyOptions& options) {
  return VerifyImage(MemoryImage(image), options);
}

}  // namespace kqpack
