#include "sha256.h"

namespace kq {

const uint32_t kSha256RoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

namespace {

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
const uint32_t kInitialHash[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBe32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// One 64-byte block into the hash (the compression of FIPS 180-4, 6.2.2).
void Compress(uint32_t hash[8], const unsigned char* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = s1 + w[t - 7] + s0 + w[t - 16];
  }
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
  uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
  for (int t = 0; t < 64; ++t) {
    // Ch(e, f, g) and Maj(a, b, c) in forms with one operation fewer, bit for bit the
    // same: (e & f) ^ (~e & g) and (a & b) ^ (a & c) ^ (b & c).
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +
                        kSha256RoundConstants[t] + w[t];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}

}  // namespace

void Sha256Init(Sha256State* state) {
  for (int i = 0; i < 8; ++i) state->hash[i] = kInitialHash[i];
  state->length = 0;
}

void Sha256Update(Sha256State* state, const unsigned char* data, uint32_t length) {
  uint32_t held = static_cast<uint32_t>(state->length) & (kSha256BlockLength - 1);
  state->length += length;
  // Whole blocks are taken straight from `data`; only the pieces of one are copied.
  while (length > 0) {
    if (held == 0 && length >= kSha256BlockLength) {
      Compress(state->hash, data);
      data += kSha256BlockLength;
      length -= kSha256BlockLength;
      continue;
    }
    state->block[held++] = *data++;
    --length;
    if (held == kSha256BlockLength) {
      Compress(state->hash, state->block);
      held = 0;
    }
  }
}

void Sha256Final(Sha256State* state, unsigned char digest[kSha256Length]) {
  // The message, a one bit, zeros to 56 bytes into a block, and its length in bits.
  const uint64_t bits = state->length << 3;
  uint32_t held = static_cast<uint32_t>(state->length) & (kSha256BlockLength - 1);
  state->block[held++] = 0x80;
  if (held > kSha256BlockLength - 8) {
    while (held < kSha256BlockLength) state->block[held++] = 0;
    Compress(state->hash, state->block);
    held = 0;
  }
  while (held < kSha256BlockLength - 8) state->block[held++] = 0;
  for (int i = 0; i < 8; ++i) state->block[kSha256BlockLength - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  Compress(state->hash, state->block);
  for (uint32_t i = 0; i < kSha256Length; ++i)
    digest[i] = static_cast<unsigned char>(state->hash[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace kq
