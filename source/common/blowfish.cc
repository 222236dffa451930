/*
 * Enciphers and deciphers pairs of 32-bit halves in a 16-round Feistel network and derives the
 * subkeys from a key. Blowfish_Init must fill a context first; the other functions only read it.
 * The key schedule itself runs Blowfish_Encrypt on the context it is still filling. The block
 * loops convert halves with the little-endian helpers, so results do not depend on the host's byte
 * order.
 */
#include "common/blowfish.h"

#include <algorithm>
#include <utility>

#include "common/blowfish_tables.h"
#include "common/coding.h"

namespace orva {

namespace {

constexpr int kRounds = 16;

}  // namespace

uint32_t F(const BlowfishContext& ctx, uint32_t x) {
  const uint32_t a = (x >> 24) & 0xFF;
  const uint32_t b = (x >> 16) & 0xFF;
  const uint32_t c = (x >> 8) & 0xFF;
  const uint32_t d = x & 0xFF;
  return ((ctx.S[0][a] + ctx.S[1][b]) ^ ctx.S[2][c]) + ctx.S[3][d];
}

void Blowfish_Encrypt(const BlowfishContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  for (int i = 0; i < kRounds; ++i) {
    l ^= ctx.P[i];
    r ^= F(ctx, l);
    std::swap(l, r);
  }
  std::swap(l, r);  // undo the last swap
  r ^= ctx.P[kRounds];
  l ^= ctx.P[kRounds + 1];
  left = l;
  right = r;
}

void Blowfish_Decrypt(const BlowfishContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  // Undoes Blowfish_Encrypt by taking the subkeys in reverse: P[17] down to P[2] here, then P[1]
  // and P[0] after the loop.
  for (int i = kRounds + 1; i > 1; --i) {
    l ^= ctx.P[i];
    r ^= F(ctx, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= ctx.P[1];
  l ^= ctx.P[0];
  left = l;
  right = r;
}

void Blowfish_Init(BlowfishContext& ctx, const unsigned char* key, size_t keyLen) {
  using blowfish_detail::ORIG_P;
  using blowfish_detail::ORIG_S;
  std::copy(std::begin(ORIG_P), std::end(ORIG_P), ctx.P);
  for (size_t box = 0; box < blowfish_detail::kSBoxes; ++box) {
    std::copy(std::begin(ORIG_S[box]), std::end(ORIG_S[box]), ctx.S[box]);
  }

  // An empty key has no key[0] to read, so mixing is skipped.
  if (keyLen > 0) {
    size_t next = 0;
    for (uint32_t& p : ctx.P) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k) {
        word = (word << 8) | key[next];
        // The position carries over between words: a 5-byte key gives bytes 0 1 2 3 to the first
        // word and 4 0 1 2 to the second.
        next = (next + 1 == keyLen) ? 0 : next + 1;
      }
      p ^= word;
    }
  }

  // l and r run on from the P-array into the S-boxes, and each result is stored before the next
  // encipherment uses the tables; another order would give different subkeys.
  uint32_t l = 0;
  uint32_t r = 0;
  for (size_t i = 0; i < blowfish_detail::kPWords; i += 2) {
    Blowfish_Encrypt(ctx, l, r);
    ctx.P[i] = l;
    ctx.P[i + 1] = r;
  }
  for (auto& box : ctx.S) {
    for (size_t j = 0; j < blowfish_detail::kSBoxWords; j += 2) {
      Blowfish_Encrypt(ctx, l, r);
      box[j] = l;
      box[j + 1] = r;
    }
  }
}

void blowfishEncryptBlocks(const BlowfishContext& ctx, unsigned char* data, size_t blocks) {
  for (size_t i = 0; i < blocks; ++i, data += 8) {
    uint32_t l = getLe32(data);
    uint32_t r = getLe32(data + 4);
    Blowfish_Encrypt(ctx, l, r);
    putLe32(data, l);
    putLe32(data + 4, r);
  }
}

void blowfishDecryptBlocks(const BlowfishContext& ctx, unsigned char* data, size_t blocks) {
  for (size_t i = 0; i < blocks; ++i, data += 8) {
    uint32_t l = getLe32(data);
    uint32_t r = getLe32(data + 4);
    Blowfish_Decrypt(ctx, l, r);
    putLe32(data, l);
    putLe32(data + 4, r);
  }
}

}  // namespace orva
