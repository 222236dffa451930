// Password fields of the "intro" and "admin" requests: the hex form of the password
// enciphered with the connection key (see common/crypt_text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

// The key a connection's password fields are enciphered with: the cipher key with its first
// two characters replaced by the connection's code, or the cipher key itself when the
// connection has no code (its first character is 0).
std::string passwordKeyFor(std::string_view cipherKey, const char connCode[2]);

// The password of an "intro" field: a field of 5 to 49 characters is deciphered; any other
// field, or one that does not decipher, counts as the empty password.
std::string loginPassword(std::string_view field, std::string_view connectionKey);

// The password of an "admin" "uadd"/"upsw" field: empty for an empty field; none (the request
// is refused) for a field over 48 characters or one that does not decipher.
std::optional<std::string> adminPassword(std::string_view field, std::string_view key);

// A command text fit for the log: the password field of "intro" and of "admin" "uadd" and
// "upsw" is replaced by "***" (enciphered passwords are as good as clear ones to anyone who
// holds the key). Other commands come back unchanged.
std::string maskPasswordFields(std::string_view command);

}  // namespace orva
