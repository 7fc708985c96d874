#include "setup_image.h"

#include <algorithm>

#include "codec/format.h"
#include "codec/integrity.h"
#include "pack_error.h"
#include "sealing.h"

namespace kqpack {
namespace {

std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

}  // namespace

Bytes MakeEntry(const EntryMeta& meta, const unsigned char* data, size_t size,
                const EncoderOptions& options) {
  EntryHeader(meta, size, 0);  // refuses a name or a size that cannot fit before encoding
  Bytes stream = EncodeLzhuf(data, size, options);
  Bytes entry = EntryHeader(meta, size, stream.size());
  entry.insert(entry.end(), stream.begin(), stream.end());
  return entry;
}

void SealImage(Bytes& image) {
  if (image.size() < kq::kStubLength) throw PackError("the setup image is shorter than the stub");
  const uint64_t archive = image.size() - kq::kStubLength;
  WriteSeal(image.data() + kq::kRecordOffset, archive, Crc32(image.data() + kq::kStubLength, archive));
}

Bytes BuildSetupImage(const Bytes& stub, const std::vector<EntryInput>& entries,
                      const EncoderOptions& options) {
  std::string problem = StubProblem(stub.data(), stub.size());
  if (!problem.empty()) throw PackError("the stub " + problem);
  Bytes image = stub;
  for (const EntryInput& input : entries) {
    Bytes entry = MakeEntry(input.meta, input.data.data(), input.data.size(), options);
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
  if (seal) SealImage(image);
  return image;
}

void MemoryImage::ReadAt(uint64_t offset, unsigned char* out, size_t length) const {
  if (offset > bytes_.size() || length > bytes_.size() - offset)
    throw PackError(name() + ": cannot read " + std::to_string(length) + " bytes at offset " + Hex(offset));
  std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length), out);
}

ArchiveLayout ReadArchive(const Bytes& image) { return ReadArchive(MemoryImage(image)); }

DecodedEntry DecodeWithStubDecoder(const Bytes& image, const EntryView& entry) {
  return DecodeWithStubDecoder(MemoryImage(image), entry);
}

VerifyReport VerifyImage(const Bytes& image, const VerifyOptions& options) {
  return VerifyImage(MemoryImage(image), options);
}

}  // namespace kqpack
