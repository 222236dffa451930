// Blowfish, the 16-round 64-bit block cipher, in electronic code book form.
//
// The rounds and the key schedule are the published algorithm. Only the byte order of a block
// is our own: the 8 bytes of a block are two 32-bit halves stored little-endian (bytes 0-3 the
// left half, byte 0 least significant; bytes 4-7 the right half). Published test vectors, which
// write the halves big-endian, therefore match the word-level functions but not the block ones.
//
// A context is plain data with no shared state; build one per operation on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

struct BlowfishContext {
  uint32_t P[18];
  uint32_t S[4][256];
};

// Runs the key schedule for `key` (521 block encipherments). Every key byte is used; the key
// cycles from its start to fill the 72 bytes the P-array takes. An empty key adds nothing to
// the initial state (callers reject empty keys before they get here).
void Blowfish_Init(BlowfishContext& ctx, const unsigned char* key, size_t keyLen);

// The round function: ((S0[a] + S1[b]) ^ S2[c]) + S3[d], a being the most significant byte.
uint32_t F(const BlowfishContext& ctx, uint32_t x);

// Enciphers or deciphers one block given as its two halves.
void Blowfish_Encrypt(const BlowfishContext& ctx, uint32_t& left, uint32_t& right);
void Blowfish_Decrypt(const BlowfishContext& ctx, uint32_t& left, uint32_t& right);

// Enciphers or deciphers `blocks` consecutive 8-byte blocks in place, little-endian halves.
void blowfishEncryptBlocks(const BlowfishContext& ctx, unsigned char* data, size_t blocks);
void blowfishDecryptBlocks(const BlowfishContext& ctx, unsigned char* data, size_t blocks);

}  // namespace orva
