// SHA-256 (FIPS 180-4) of a message fed in any number of pieces. Portable C++ without
// the C++ run-time, like the rest of the codec: the caller owns the state, nothing is
// allocated and nothing is global, so the stub can keep the state beside its read block.
//
//   kq::Sha256State state;
//   kq::Sha256Init(&state);
//   kq::Sha256Update(&state, piece, pieceLength);   // as often as there are pieces
//   kq::Sha256Final(&state, digest);                // 32 bytes, most significant first
#ifndef KQSETUP_CODEC_SHA256_H
#define KQSETUP_CODEC_SHA256_H

#include <stdint.h>

namespace kq {

const uint32_t kSha256Length = 32;     // bytes of a digest
const uint32_t kSha256BlockLength = 64;

// FIPS 180-4's round constants: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
extern const uint32_t kSha256RoundConstants[64];

struct Sha256State {
  uint32_t hash[8];                     // the intermediate hash value H0 to H7
  uint64_t length;                      // message bytes fed so far
  unsigned char block[kSha256BlockLength];  // the bytes of a block not yet whole
};

void Sha256Init(Sha256State* state);
void Sha256Update(Sha256State* state, const unsigned char* data, uint32_t length);
// Pads the message, takes its last blocks and writes the digest; the state is then spent
// (Sha256Init starts a new message).
void Sha256Final(Sha256State* state, unsigned char digest[kSha256Length]);

}  // namespace kq

#endif
