#include "fast_sha256.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KQPACK_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kqpack {
namespace {

#if KQPACK_SHA_INSTRUCTIONS

// FIPS 180-4's constants: the first 32 bits of the fractional parts of the cube roots of
// the first 64 primes.
alignas(16) const uint32_t kRoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

bool DetectSha() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Compresses `blocks` 64-byte blocks into hash[]. The instructions keep the eight words
// in two registers, A B E F and C D G H (highest lane first); each takes two rounds and
// leaves the new A B E F, the old one being the new C D G H.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressBlocks(uint32_t hash[8], const unsigned char* data,
                                                                 size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));       // lanes a b c d
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4));  // lanes e f g h
  low = _mm_shuffle_epi32(low, 0xB1);                                          // b a d c
  high = _mm_shuffle_epi32(high, 0x1B);                                        // h g f e
  __m128i abef = _mm_alignr_epi8(low, high, 8);                                // f e b a
  __m128i cdgh = _mm_blend_epi16(high, low, 0xF0);                             // h g d c
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i savedAbef = abef, savedCdgh = cdgh;
    __m128i w[4];  // the schedule's last sixteen words, four to a register
    // Unrolled, so that the four registers of words stay registers.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i words;
      if (g < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
      } else {
        // w[g & 3] holds words 4g - 16 on, then 4g - 12, 4g - 8 and 4g - 4 follow.
        __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        words = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
      }
      w[g & 3] = words;
      const __m128i sum =
          _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sum, 0x0E));
    }
    abef = _mm_add_epi32(abef, savedAbef);
    cdgh = _mm_add_epi32(cdgh, savedCdgh);
  }
  const __m128i reversed = _mm_shuffle_epi32(abef, 0x1B);  // a b e f
  const __m128i swapped = _mm_shuffle_epi32(cdgh, 0xB1);   // g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_blend_epi16(reversed, swapped, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), _mm_alignr_epi8(swapped, reversed, 8));
}

const bool kHasSha = DetectSha();

#else

const bool kHasSha = false;
void CompressBlocks(uint32_t*, const unsigned char*, size_t) {}

#endif

// kq::Sha256Update takes at most 4 GiB - 1 bytes a call.
void AddPortably(kq::Sha256State* state, const unsigned char* data, size_t length) {
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    kq::Sha256Update(state, data, piece);
    data += piece;
    length -= piece;
  }
}

}  // namespace

bool ProcessorHasSha256() { return kHasSha; }

FastSha256::FastSha256() { kq::Sha256Init(&state_); }

void FastSha256::Add(const unsigned char* data, size_t length) {
  if (!kHasSha) return AddPortably(&state_, data, length);
  // The bytes that complete a block begun before go the portable way, whole blocks straight
  // into the hash, the rest into the state's block.
  const size_t held = static_cast<size_t>(state_.length % kq::kSha256BlockLength);
  if (held != 0) {
    const size_t fill = std::min(length, kq::kSha256BlockLength - held);
    AddPortably(&state_, data, fill);
    data += fill;
    length -= fill;
  }
  const size_t blocks = length / kq::kSha256BlockLength;
  if (blocks > 0) {
    CompressBlocks(state_.hash, data, blocks);
    state_.length += blocks * kq::kSha256BlockLength;
    data += blocks * kq::kSha256BlockLength;
    length -= blocks * kq::kSha256BlockLength;
  }
  AddPortably(&state_, data, length);
}

Sha256Digest FastSha256::Digest() const {
  kq::Sha256State copy = state_;
  Sha256Digest digest;
  kq::Sha256Final(&copy, digest.data());
  return digest;
}

}  // namespace kqpack
