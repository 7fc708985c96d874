// The stub's code, stored packed. Only the start-up and the decoder are stored as they
// run, in the image's last section kStartUpName; the build packs everything else the
// linker placed in the section kPackedCodeName, followed by that code's base relocations,
// into one LZHUF stream, which it appends to the start-up's section. The code's section
// holds no bytes of the file: the loader maps it as zeros, writable but not executable, and
// leaves it alone, because the image's relocation directory keeps only the relocations
// of the other sections (and is itself moved into the start-up's section, so that the
// image needs no section of its own for it). At start-up UnpackCode decodes the stream
// over the code's section, the relocations behind the code into a buffer of the
// caller's, and applies them.
//
// The start-up's section ends with the stream and then a trailer of six little-endian
// 32-bit numbers, none of them an address the loader relocates: kPackMagic, the RVA and
// length of the code, the length of the relocations that follow the code in the stream,
// the length of the stream right before the trailer, and the image base the code was
// linked for.
//
// The relocations are the offsets in the code of the 32-bit addresses it holds, in
// ascending order, each given by its step from the one before (the first from offset 0):
// one byte for a step below kLongRelocationStep, else that byte and the step as four
// little-endian bytes. Those steps are small and alike, so they pack well, where the
// image's own relocation blocks would not.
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
const uint32_t kPackTrailerLength = 24;
const unsigned kRelocationHighLow = 3;  // the one kind of relocation a 32-bit image has
const unsigned kLongRelocationStep = 255;
// The most bytes of relocations the code may carry (the stub unpacks them on its stack).
const uint32_t kMaxPackedRelocations = 8192;

struct PackedCode {
  uint32_t codeRva;           // where the code goes
  uint32_t codeLength;        // how many bytes it has
  uint32_t relocationLength;  // the relocation blocks that follow it in the stream
  uint32_t streamRva;         // where the stream starts
  uint32_t streamLength;
  uint32_t preferredBase;     // the image base the code's addresses were linked for
};

// The little-endian numbers of a PE image's headers.
inline uint32_t ReadLe16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline uint32_t ReadLe32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the packed code of the image mapped at `image` (`imageLength` bytes from its
// headers on, as the loader laid it out). 0 when the image has no such pair of sections,
// when the trailer is not there, or names bytes beyond the image or its sections.
int FindPackedCode(const unsigned char* image, uint32_t imageLength, PackedCode* code);

// Decodes the packed code of the mapped image into its section and its relocations into
// `relocations` (`capacity` bytes), and applies them for an image loaded at `loadedBase`;
// `code` tells where it went. 0 (the code's section holding whatever was decoded) when the
// image has no packed code, when its relocations do not fit the buffer, when its stream
// does not decode to exactly the code and its relocations, or when a relocation is cut
// short or names a place outside the code.
int UnpackCode(unsigned char* image, uint32_t imageLength, uint32_t loadedBase,
               LzhufDecoder& decoder, unsigned char* relocations, uint32_t capacity,
               PackedCode* code);

}  // namespace kq

#endif
