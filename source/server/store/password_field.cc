/*
 * Turns the enciphered password fields of client requests into clear text, and masks such fields
 * in command text. The login path turns a failure into an empty password, whereas the admin path
 * tells a refused field from an empty one.
 */
#include "server/store/password_field.h"

#include "common/crypt_text.h"
#include "server/store/account_store.h"

namespace orva {

namespace {

constexpr size_t kLoginFieldMin = 5;
constexpr size_t kLoginFieldMax = 49;

constexpr std::string_view kMask = "***";

// Replaces the field that starts after the `index`-th ';' (counted from 1) of `text`.
std::string maskField(std::string_view text, int index) {
  // With index 3, "admin;upsw;bob;AB12;" has its third ';' after bob, so the result is
  // "admin;upsw;bob;***;". A text with fewer ';' comes back whole.
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t semicolon = text.find(';', start);
    if (semicolon == std::string_view::npos) return std::string(text);
    start = semicolon + 1;
  }
  size_t end = text.find(';', start);
  if (end == std::string_view::npos) end = text.size();
  // An empty field stays empty, so the masked text does not suggest that a password was sent.
  if (end == start) return std::string(text);
  std::string masked(text.substr(0, start));
  masked.append(kMask);
  masked.append(text.substr(end));
  return masked;
}

}  // namespace

std::string maskPasswordFields(std::string_view command) {
  // intro;version;computer;program;user;PASSWORD;...
  if (command.starts_with("intro;")) return maskField(command, 5);
  // admin;uadd;name;PASSWORD;...  and  admin;upsw;name;PASSWORD;
  if (command.starts_with("admin;uadd") || command.starts_with("admin;upsw")) {
    // The prefixes have no closing ';', in step with orva_AdminAccounts, which compares four
    // characters, so "admin;uaddx;" is masked too.
    return maskField(command, 3);
  }
  return std::string(command);
}

std::string passwordKeyFor(std::string_view cipherKey, const char connCode[2]) {
  if (connCode[0] == '\0') return std::string(cipherKey);
  return orva_connectionKey(cipherKey, connCode);
}

std::string loginPassword(std::string_view field, std::string_view connectionKey) {
  if (field.size() < kLoginFieldMin || field.size() > kLoginFieldMax) return {};
  return decodePassword(field, connectionKey).value_or(std::string());
}

std::optional<std::string> adminPassword(std::string_view field, std::string_view key) {
  if (field.size() > kAccountPasswordFieldMax) return std::nullopt;
  if (field.empty()) return std::string();
  return decodePassword(field, key);
}

}  // namespace orva
