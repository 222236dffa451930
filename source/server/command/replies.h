// The reply texts that many commands share.
#pragma once

namespace orva {

inline constexpr const char* szOk = "++++";
inline constexpr const char* szErr1 = "-001";
inline constexpr const char* szErr2 = "-002";
inline constexpr const char* szErr3 = "-003";
inline constexpr const char* szErr4 = "-004";
// The longer texts begin with the same four characters as szErr4, so a comparison of just those
// four cannot tell them apart from it.
inline constexpr const char* szErrUnlocked = "-004:38-1022-0-5";
inline constexpr const char* szErrAppendLock = "-004:40-1024-0-4";
inline constexpr const char* szErr101 = "-101";
inline constexpr const char* szErrAcc = "-ACC";
inline constexpr const char* szNull = "(null)";

}  // namespace orva
