#include "packed_code.h"

namespace kq {

namespace {

// Offsets in the headers of a 32-bit PE image.
const uint32_t kPeOffsetField = 0x3C;      // in the DOS header: where "PE\0\0" is
const uint32_t kSectionCountField = 6;     // from the signature on
const uint32_t kOptionalLengthField = 20;
const uint32_t kOptionalHeaderStart = 24;
const uint32_t kSectionHeaderLength = 40;
const uint32_t kSectionVirtualSize = 8;
const uint32_t kSectionRva = 12;

int NameIs(const unsigned char* header, const char* name) {
  for (unsigned i = 0; i < 8; ++i)
    if (header[i] != static_cast<unsigned char>(name[i])) return 0;
  return 1;
}

// Whether `length` bytes from `rva` lie within the image.
int Within(uint32_t rva, uint32_t length, uint32_t imageLength) {
  return rva <= imageLength && length <= imageLength - rva;
}

// The decoded bytes: the code into its section, then its relocations into the caller's
// buffer.
struct CodeWriter {
  unsigned char* code;
  uint32_t codeLeft;
  unsigned char* relocations;
};

void WriteCode(void* context, const unsigned char* data, uint32_t length) {
  CodeWriter* writer = static_cast<CodeWriter*>(context);
  for (uint32_t i = 0; i < length; ++i) {
    if (writer->codeLeft > 0) {
      *writer->code++ = data[i];
      --writer->codeLeft;
    } else {
      *writer->relocations++ = data[i];
    }
  }
}

struct StreamReader {
  const unsigned char* data;
  uint32_t length;
};

uint32_t ReadStream(void* context, const unsigned char** data) {
  StreamReader* reader = static_cast<StreamReader*>(context);
  *data = reader->data;
  uint32_t length = reader->length;
  reader->length = 0;
  return length;
}

// Adds `delta` to every 32-bit address the code's relocations name; each must lie within
// the code.
int RelocateCode(unsigned char* image, const PackedCode& code, const unsigned char* steps,
                 uint32_t delta) {
  uint32_t offset = 0;
  for (uint32_t at = 0; at < code.relocationLength;) {
    uint32_t step = steps[at++];
    if (step == kLongRelocationStep) {
      if (code.relocationLength - at < 4) return 0;
      step = ReadLe32(steps + at);
      at += 4;
    }
    if (step > code.codeLength - 4 - offset) return 0;
    offset += step;
    unsigned char* p = image + code.codeRva + offset;
    uint32_t value = ReadLe32(p) + delta;
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
  }
  return 1;
}

}  // namespace

int FindPackedCode(const unsigned char* image, uint32_t imageLength, PackedCode* code) {
  if (imageLength < 0x40) return 0;
  uint32_t peAt = ReadLe32(image + kPeOffsetField);
  if (!Within(peAt, kOptionalHeaderStart, imageLength)) return 0;
  const unsigned char* pe = image + peAt;
  uint32_t sections = ReadLe16(pe + kSectionCountField);
  uint32_t tableAt = peAt + kOptionalHeaderStart + ReadLe16(pe + kOptionalLengthField);
  if (!Within(tableAt, sections * kSectionHeaderLength, imageLength)) return 0;
  const unsigned char* codeSection = 0;
  const unsigned char* trailer = 0;
  uint32_t startUpRva = 0, startUpSize = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    const unsigned char* header = image + tableAt + i * kSectionHeaderLength;
    if (NameIs(header, kPackedCodeName)) codeSection = header;
    if (NameIs(header, kStartUpName)) {
      startUpRva = ReadLe32(header + kSectionRva);
      startUpSize = ReadLe32(header + kSectionVirtualSize);
      if (!Within(startUpRva, startUpSize, imageLength) || startUpSize < kPackTrailerLength) return 0;
      trailer = image + startUpRva + startUpSize - kPackTrailerLength;
    }
  }
  if (codeSection == 0 || trailer == 0 || ReadLe32(trailer) != kPackMagic) return 0;
  code->codeRva = ReadLe32(trailer + 4);
  code->codeLength = ReadLe32(trailer + 8);
  code->relocationLength = ReadLe32(trailer + 12);
  code->streamLength = ReadLe32(trailer + 16);
  code->preferredBase = ReadLe32(trailer + 20);
  code->streamRva = startUpRva + startUpSize - kPackTrailerLength - code->streamLength;
  return code->codeRva == ReadLe32(codeSection + kSectionRva) && code->codeLength >= 4 &&
         code->codeLength <= ReadLe32(codeSection + kSectionVirtualSize) &&
         code->streamLength <= startUpSize - kPackTrailerLength &&
         Within(code->codeRva, code->codeLength, imageLength);
}

int UnpackCode(unsigned char* image, uint32_t imageLength, uint32_t loadedBase,
               LzhufDecoder& decoder, unsigned char* relocations, uint32_t capacity,
               PackedCode* code) {
  if (!FindPackedCode(image, imageLength, code) || code->relocationLength > capacity) return 0;
  StreamReader reader = {image + code->streamRva, code->streamLength};
  CodeWriter writer = {image + code->codeRva, code->codeLength, relocations};
  InputSource input = {ReadStream, &reader};
  OutputSink output = {WriteCode, &writer};
  if (DecodeStream(decoder, code->codeLength + code->relocationLength, input, output) != DecodeComplete)
    return 0;
  return RelocateCode(image, *code, relocations, loadedBase - code->preferredBase);
}

}  // namespace kq
