#include "stub_packing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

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
constexpr uint32_t kImageBase = kOptional + 28;
constexpr uint32_t kSectionAlignment = kOptional + 32;
constexpr uint32_t kFileAlignment = kOptional + 36;
constexpr uint32_t kSizeOfImage = kOptional + 56;
constexpr uint32_t kSizeOfHeaders = kOptional + 60;
constexpr uint32_t kCheckSum = kOptional + 64;
constexpr uint32_t kRelocationRva = kOptional + 136;  // the base relocation directory
constexpr uint32_t kOptionalMagic32 = 0x10B;

// In a section header.
constexpr uint32_t kHeaderLength = 40;
constexpr uint32_t kVirtualSize = 8;
constexpr uint32_t kVirtualAddress = 12;
constexpr uint32_t kRawSize = 16;
constexpr uint32_t kRawPointer = 20;
constexpr uint32_t kCharacteristics = 36;

constexpr uint32_t kCode = 0x00000020;
constexpr uint32_t kExecute = 0x20000000;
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
  // in the file: the stream goes behind the start-up and only the relocations move.
  const size_t startUpHeader = layout.table + (layout.sections - 2) * kHeaderLength;
  const size_t relocationHeader = startUpHeader + kHeaderLength;
  if (std::memcmp(&image[startUpHeader], kq::kStartUpName, 8) != 0 ||
      std::memcmp(&image[relocationHeader], ".reloc\0\0", 8) != 0 ||
      Get32(image, layout.pe + kRelocationRva) != Get32(image, relocationHeader + kVirtualAddress))
    throw PackError(path + ": its last two sections are not " + kq::kStartUpName + " and .reloc");
  for (uint32_t i = 0; i + 2 < layout.sections; ++i) {
    const size_t header = layout.table + i * kHeaderLength;
    if (Get32(image, header + kVirtualAddress) > Get32(image, startUpHeader + kVirtualAddress) ||
        Get32(image, header + kRawPointer) > Get32(image, startUpHeader + kRawPointer))
      throw PackError(path + ": section " + std::to_string(i + 1) + " lies behind " + kq::kStartUpName);
  }

  const unsigned char* code = &image[Get32(image, codeHeader + kRawPointer)];
  Bytes stream = EncodeLzhuf(code, codeLength);
  if (!DecodesBack(stream, code, codeLength))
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
  Put32(out, codeHeader + kCharacteristics, kCode | kExecute | kRead | kWrite);

  // The start-up, the stream and its trailer.
  const uint32_t startUpRva = Get32(image, startUpHeader + kVirtualAddress);
  const uint32_t startUpLength = AlignUp(Get32(image, startUpHeader + kVirtualSize), 4);
  const uint32_t startUpSize = startUpLength + static_cast<uint32_t>(stream.size()) + kq::kPackTrailerLength;
  const uint32_t startUpRaw = AlignUp(startUpSize, layout.fileAlignment);
  size_t at = out.size();
  Put32(out, startUpHeader + kRawPointer, static_cast<uint32_t>(at));
  Put32(out, startUpHeader + kVirtualSize, startUpSize);
  Put32(out, startUpHeader + kRawSize, startUpRaw);
  out.resize(at + startUpRaw, 0);
  const uint32_t from = Get32(image, startUpHeader + kRawPointer);
  std::copy_n(image.begin() + from, std::min(startUpLength, Get32(image, startUpHeader + kRawSize)),
              out.begin() + at);
  std::memcpy(&out[at + startUpLength], stream.data(), stream.size());
  const size_t trailer = at + startUpSize - kq::kPackTrailerLength;
  Put32(out, trailer, kq::kPackMagic);
  Put32(out, trailer + 4, codeRva);
  Put32(out, trailer + 8, codeLength);
  Put32(out, trailer + 12, static_cast<uint32_t>(stream.size()));
  Put32(out, trailer + 16, Get32(image, layout.pe + kImageBase));

  // The base relocations, moved up behind it; they name no address of their own.
  const uint32_t relocationRva = AlignUp(startUpRva + startUpSize, layout.sectionAlignment);
  const uint32_t relocationSize = Get32(image, relocationHeader + kVirtualSize);
  const uint32_t relocationRaw = Get32(image, relocationHeader + kRawSize);
  at = out.size();
  Put32(out, relocationHeader + kVirtualAddress, relocationRva);
  Put32(out, relocationHeader + kRawPointer, static_cast<uint32_t>(at));
  out.insert(out.end(), image.begin() + Get32(image, relocationHeader + kRawPointer),
             image.begin() + Get32(image, relocationHeader + kRawPointer) + relocationRaw);
  Put32(out, layout.pe + kRelocationRva, relocationRva);

  Put32(out, layout.pe + kSizeOfImage, AlignUp(relocationRva + relocationSize, layout.sectionAlignment));
  Put32(out, layout.pe + kSizeOfCode, startUpRaw);
  Put32(out, layout.pe + kCheckSum, 0);
  if (sizes != nullptr) *sizes = {codeLength, static_cast<uint32_t>(stream.size())};
  return out;
}

}  // namespace kqpack
