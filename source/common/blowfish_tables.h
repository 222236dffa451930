// The standard initial values of the Blowfish P-array and S-boxes. Internal to the cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva::blowfish_detail {

inline constexpr size_t kPWords = 18;
inline constexpr size_t kSBoxes = 4;
inline constexpr size_t kSBoxWords = 256;

extern const uint32_t ORIG_P[kPWords];
extern const uint32_t ORIG_S[kSBoxes][kSBoxWords];

}  // namespace orva::blowfish_detail
