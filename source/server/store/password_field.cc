#include "server/store/password_field.h"

#include "common/crypt_text.h"
#include "server/store/account_store.h"

namespace orva {

namespace {

constexpr size_t kLoginFieldMin = 5;
constexpr size_t kLoginFieldMax = 49;

}  // namespace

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
