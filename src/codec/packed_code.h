// The stub's code, stored packed. Only the start-up and the decoder are stored as they
// run, in the section kStartUpName; the build packs everything else the linker placed in
// the section kPackedCodeName into one LZHUF stream and appends it to the start-up's
// section (moving the base relocations, the only section behind it, up). The packed code's section holds no bytes of the file: the loader maps it
// as zeros, writable and executable, and may relocate it like any other section (adding
// the load delta to zeros). At start-up UnpackCode decodes the stream over it and applies
// the image's base relocations that fall into it once more, to the decoded bytes.
//
// The start-up's section ends with the stream and then a trailer of five little-endian 32-bit
// numbers, none of them an address the loader relocates: kPackMagic, the RVA and length
// of the code, the length of the stream right before the trailer, and the image base the
// code was linked for.
//
// Portable C++ without the C++ run-time: the stub unpacks with it, kqpack's stub tool and
// the tests check the packed image with it.
#ifndef KQSETUP_CODEC_PACKED_CODE_H
#define KQSETUP_CODEC_PACKED_CODE_H

#include <stdint.h>

#include "lzhuf_decoder.h"

namespace kq {

const char kPackedCodeName[8] = {'.', 'k', 'q', 't', 'e', 'x', 't', 0};
const char kStartUpName[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
const uint32_t kPackMagic = 0x4B50514Bu;  // "KQPK"
const uint32_t kPackTrailerLength = 20;

struct PackedCode {
  uint32_t codeRva;        // where the code goes
  uint32_t codeLength;     // how many bytes it has
  uint32_t streamRva;      // where its stream starts
  uint32_t streamLength;
  uint32_t preferredBase;  // the image base the code's addresses were linked for
};

// The little-endian numbers of a PE image's headers.
inline uint32_t ReadLe16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline uint32_t ReadLe32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the packed code of the image mapped at `image` (`imageLength` bytes from its
// headers on, as the loader laid it out). 0 when the image has no such pair of sections,
// when the trailer is not there, or names bytes beyond the image or its section.
int FindPackedCode(const unsigned char* image, uint32_t imageLength, PackedCode* code);

// Decodes the packed code of the mapped image into its section and applies the base
// relocations within it for an image loaded at `loadedBase`; `code` tells where it went.
// 0 (the code's section holding whatever was decoded) when the image has no packed code,
// or its stream does not decode to exactly the code.
int UnpackCode(unsigned char* image, uint32_t imageLength, uint32_t loadedBase,
               LzhufDecoder& decoder, PackedCode* code);

}  // namespace kq

#endif
