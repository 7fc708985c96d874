#include "stub_packing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/integrity.h"
#include "codec/packed_code.h"
#include "lzhuf_encoder.h"
#include "pack_error.h"

namespace kqpack {

namespace {

// Offsets in a 32-bit PE image's headers, from the "PE\0\0" signature on.
constexpr uint32_t kSectionCount = 6;
constexpr uint32_t kOptionalLength = 20;
constexpr uint32_t kOptional = 24;
constexpr uint32_t kSizeOfCode = kOptional + 4;
constexpr uint32_t kSizeOfInitializedData = kOptional + 8;
constexpr uint32_t kImageBase = kOptional + 28;
constexpr uint32_t kSectionAlignment = kOptional + 32;
constexpr uint32_t kFileAlignment = kOptional + 36;
constexpr uint32_t kSizeOfImage = kOptional + 56;
constexpr uint32_t kSizeOfHeaders = kOptional + 60;
constexpr uint32_t kCheckSum = kOptional + 64;
constexpr uint32_t kRelocationRva = kOptional + 136;  // the base relocation directory ...
constexpr uint32_t kRelocationSize = kOptional + 140;  // ... and its length
constexpr uint32_t kOptionalMagic32 = 0x10B;

// In a section header.
constexpr uint32_t kHeaderLength = 40;
constexpr uint32_t kVirtualSize = 8;
constexpr uint32_t kVirtualAddress = 12;
constexpr uint32_t kRawSize = 16;
constexpr uint32_t kRawPointer = 20;
constexpr uint32_t kCharacteristics = 36;

constexpr uint32_t kUninitializedData = 0x00000080;
constexpr uint32_t kRead = 0x40000000;
constexpr uint32_t kWrite = 0x80000000;

uint32_t Get32(const Bytes& b, size_t at) { return kq::ReadLe32(&b[at]); }
uint32_t Get16(const Bytes& b, size_t at) { return kq::ReadLe16(&b[at]); }
void Put32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Layout {
  uint32_t pe;            // offset of "PE\0\0"
  uint32_t table;         // offset of the section table
  uint32_t sections;      // how many
  uint32_t fileAlignment;
  uint32_t sectionAlignment;
  uint32_t headersLength;
};

Layout ReadLayout(const Bytes& image, const std::string& path) {
  auto fail = [&](const std::string& what) { return PackError(path + ": " + what); };
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw fail("no MZ header");
  Layout layout{};
  layout.pe = Get32(image, 0x3C);
  if (layout.pe > image.size() || image.size() - layout.pe < kOptional + kCheckSum ||
      std::memcmp(&image[layout.pe], "PE\0\0", 4) != 0)
    throw fail("no PE signature");
  if (Get16(image, layout.pe + kOptional) != kOptionalMagic32) throw fail("not a 32-bit PE image");
  layout.sections = Get16(image, layout.pe + kSectionCount);
  layout.table = layout.pe + kOptional + Get16(image, layout.pe + kOptionalLength);
  layout.fileAlignment = Get32(image, layout.pe + kFileAlignment);
  layout.sectionAlignment = Get32(image, layout.pe + kSectionAlignment);
  layout.headersLength = Get32(image, layout.pe + kSizeOfHeaders);
  if (layout.fileAlignment == 0 || layout.sectionAlignment == 0 ||
      layout.headersLength > image.size() ||
      layout.sections < 3 || layout.table + layout.sections * kHeaderLength > kq::kRecordOffset ||
      layout.headersLength < kq::kRecordOffset + kq::kRecordLength)
    throw fail("its section table does not end before the integrity record at offset " +
               std::to_string(kq::kRecordOffset));
  for (uint32_t i = 0; i < layout.sections; ++i) {
    size_t header = layout.table + i * kHeaderLength;
    uint64_t end = uint64_t{Get32(image, header + kRawPointer)} + Get32(image, header + kRawSize);
    if (end > image.size()) throw fail("section " + std::to_string(i + 1) + " ends beyond the file");
  }
  return layout;
}

uint32_t FindSection(const Bytes& image, const Layout& layout, const char* name) {
  for (uint32_t i = 0; i < layout.sections; ++i)
    if (std::memcmp(&image[layout.table + i * kHeaderLength], name, 8) == 0) return i;
  return layout.sections;
}

// Decodes the stream the way the stub will and compares it with the code.
bool DecodesBack(const Bytes& stream, const unsigned char* code, uint32_t length) {
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  struct Source { const Bytes* stream; bool given; } source{&stream, false};
  Bytes out;
  kq::InputSource input{[](void* context, const unsigned char** data) -> uint32_t {
                          auto* s = static_cast<Source*>(context);
                          if (s->given) return 0;
                          s->given = true;
                          *data = s->stream->data();
                          return static_cast<uint32_t>(s->stream->size());
                        },
                        &source};
  kq::OutputSink output{[](void* context, const unsigned char* data, uint32_t n) {
                          auto* o = static_cast<Bytes*>(context);
                          o->insert(o->end(), data, data + n);
                        },
                        &out};
  return kq::DecodeStream(*decoder, length, input, output) == kq::DecodeComplete &&
         out.size() == length && std::memcmp(out.data(), code, length) == 0;
}

}  // namespace

Bytes PackStubImage(const Bytes& image, const std::string& path, PackedStubSizes* sizes) {
  const Layout layout = ReadLayout(image, path);
  const uint32_t packed = FindSection(image, layout, kq::kPackedCodeName);
  if (packed == layout.sections) throw PackError(path + ": no section " + kq::kPackedCodeName + " to pack");
  const size_t codeHeader = layout.table + packed * kHeaderLength;
  const uint32_t codeRva = Get32(image, codeHeader + kVirtualAddress);
  const uint32_t codeLength = Get32(image, codeHeader + kVirtualSize);
  if (Get32(image, codeHeader + kRawSize) == 0 && codeLength > 0)
    throw PackError(path + ": already packed (section " + kq::kPackedCodeName + " holds no bytes)");
  if (Get32(image, codeHeader + kRawSize) < codeLength)
    throw PackError(path + ": section " + kq::kPackedCodeName + " holds fewer bytes than it maps");
  // The start-up's section and the base relocations must be the last two, in memory and
  // in the file, as the linker made them: the stream and the relocations the loader still
  // applies go behind the start-up, and the relocations' own section goes.
  const size_t startUpHeader = layout.table + (layout.sections - 2) * kHeaderLength;
  const size_t relocationHeader = startUpHeader + kHeaderLength;
  if (std::memcmp(&image[startUpHeader], kq::kStartUpName, 8) != 0 ||
      std::memcmp(&image[relocationHeader], ".reloc\0\0", 8) != 0 ||
      Get32(image, layout.pe + kRelocationRva) != Get32(image, relocationHeader + kVirtualAddress) ||
      Get32(image, layout.pe + kRelocationSize) > Get32(image, relocationHeader + kRawSize))
    throw PackError(path + ": its last two sections are not " + kq::kStartUpName + " and .reloc");
  for (uint32_t i = 0; i + 2 < layout.sections; ++i) {
    const size_t header = layout.table + i * kHeaderLength;
    if (Get32(image, header + kVirtualAddress) > Get32(image, startUpHeader + kVirtualAddress) ||
        Get32(image, header + kRawPointer) > Get32(image, startUpHeader + kRawPointer))
      throw PackError(path + ": section " + std::to_string(i + 1) + " lies behind " + kq::kStartUpName);
  }

  // The relocations of the code's pages go into the stream behind the code, as steps from
  // one address to the next; the others stay for the loader.
  Bytes payload(&image[Get32(image, codeHeader + kRawPointer)],
                &image[Get32(image, codeHeader + kRawPointer)] + codeLength);
  Bytes kept;
  std::vector<uint32_t> offsets;
  const uint32_t blocksAt = Get32(image, relocationHeader + kRawPointer);
  const uint32_t blocksLength = Get32(image, layout.pe + kRelocationSize);
  for (uint32_t at = 0; at + 8 <= blocksLength;) {
    const uint32_t page = Get32(image, blocksAt + at), length = Get32(image, blocksAt + at + 4);
    if (length < 8 || length > blocksLength - at)
      throw PackError(path + ": its base relocations do not hold together at block offset " + std::to_string(at));
    if (page >= codeRva && page - codeRva < codeLength) {
      for (uint32_t i = 8; i + 2 <= length; i += 2) {
        const uint32_t entry = Get16(image, blocksAt + at + i);
        if ((entry >> 12) == 0) continue;  // padding
        const uint32_t offset = page + (entry & 0xFFF) - codeRva;
        if ((entry >> 12) != kq::kRelocationHighLow || offset > codeLength - 4)
          throw PackError(path + ": a base relocation of kind " + std::to_string(entry >> 12) +
                          " at RVA " + std::to_string(page + (entry & 0xFFF)) + " cannot be packed");
        offsets.push_back(offset);
      }
    } else {
      kept.insert(kept.end(), image.begin() + blocksAt + at, image.begin() + blocksAt + at + length);
    }
    at += length;
  }
  std::sort(offsets.begin(), offsets.end());
  uint32_t previous = 0;
  for (uint32_t offset : offsets) {
    const uint32_t step = offset - previous;
    previous = offset;
    payload.push_back(static_cast<unsigned char>(std::min<uint32_t>(step, kq::kLongRelocationStep)));
    if (step >= kq::kLongRelocationStep)
      for (int k = 0; k < 4; ++k) payload.push_back(static_cast<unsigned char>(step >> (8 * k)));
  }
  const uint32_t relocationLength = static_cast<uint32_t>(payload.size()) - codeLength;
  if (relocationLength > kq::kMaxPackedRelocations)
    throw PackError(path + ": the code's base relocations take " + std::to_string(relocationLength) +
                    " bytes, more than the " + std::to_string(kq::kMaxPackedRelocations) + " the stub unpacks");
  Bytes stream = EncodeLzhuf(payload.data(), payload.size());
  if (!DecodesBack(stream, payload.data(), static_cast<uint32_t>(payload.size())))
    throw PackError(path + ": the packed code does not decode back to the code");

  // The headers, then every section's bytes but the code's, in their order, up to the
  // start-up.
  Bytes out(image.begin(), image.begin() + layout.headersLength);
  for (uint32_t i = 0; i + 2 < layout.sections; ++i) {
    const size_t header = layout.table + i * kHeaderLength;
    const uint32_t raw = Get32(image, header + kRawSize);
    if (i == packed || raw == 0) continue;
    const uint32_t from = Get32(image, header + kRawPointer);
    Put32(out, header + kRawPointer, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), image.begin() + from, image.begin() + from + raw);
  }
  Put32(out, codeHeader + kRawSize, 0);
  Put32(out, codeHeader + kRawPointer, 0);
  // Zeros to write into, not to run: the start-up makes it executable, and read-only, once
  // it holds the code. No section of the file is both writable and executable.
  Put32(out, codeHeader + kCharacteristics, kUninitializedData | kRead | kWrite);

  // The start-up, the relocations the loader applies, the stream and its trailer.
  const uint32_t startUpRva = Get32(image, startUpHeader + kVirtualAddress);
  const uint32_t startUpLength = AlignUp(Get32(image, startUpHeader + kVirtualSize), 4);
  const uint32_t keptLength = static_cast<uint32_t>(kept.size());
  const uint32_t startUpSize =
      startUpLength + keptLength + static_cast<uint32_t>(stream.size()) + kq::kPackTrailerLength;
  const uint32_t startUpRaw = AlignUp(startUpSize, layout.fileAlignment);
  const size_t at = out.size();
  Put32(out, startUpHeader + kRawPointer, static_cast<uint32_t>(at));
  Put32(out, startUpHeader + kVirtualSize, startUpSize);
  Put32(out, startUpHeader + kRawSize, startUpRaw);
  out.resize(at + startUpRaw, 0);
  const uint32_t from = Get32(image, startUpHeader + kRawPointer);
  std::copy_n(image.begin() + from, std::min(startUpLength, Get32(image, startUpHeader + kRawSize)),
              out.begin() + at);
  std::copy(kept.begin(), kept.end(), out.begin() + at + startUpLength);
  std::copy(stream.begin(), stream.end(), out.begin() + at + startUpLength + keptLength);
  const size_t trailer = at + startUpSize - kq::kPackTrailerLength;
  Put32(out, trailer, kq::kPackMagic);
  Put32(out, trailer + 4, codeRva);
  Put32(out, trailer + 8, codeLength);
  Put32(out, trailer + 12, relocationLength);
  Put32(out, trailer + 16, static_cast<uint32_t>(stream.size()));
  Put32(out, trailer + 20, Get32(image, layout.pe + kImageBase));

  Put32(out, layout.pe + kRelocationRva, keptLength > 0 ? startUpRva + startUpLength : 0);
  Put32(out, layout.pe + kRelocationSize, keptLength);
  std::fill_n(out.begin() + relocationHeader, kHeaderLength, 0);
  out[layout.pe + kSectionCount] = static_cast<unsigned char>(layout.sections - 1);
  out[layout.pe + kSectionCount + 1] = static_cast<unsigned char>((layout.sections - 1) >> 8);
  Put32(out, layout.pe + kSizeOfImage, AlignUp(startUpRva + startUpSize, layout.sectionAlignment));
  Put32(out, layout.pe + kSizeOfCode, startUpRaw);
  Put32(out, layout.pe + kSizeOfInitializedData,
        Get32(image, layout.pe + kSizeOfInitializedData) - Get32(image, relocationHeader + kRawSize));
  Put32(out, layout.pe + kCheckSum, 0);
  if (sizes != nullptr) *sizes = {codeLength, relocationLength, static_cast<uint32_t>(stream.size())};
  return out;
}

}  // namespace kqpack
