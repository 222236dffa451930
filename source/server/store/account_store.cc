/*
 * Keeps the account table in memory as fixed-size records and translates between it and the text
 * of the accounts file. A read parses the file into fresh slots with the passwords deciphered; a
 * flush turns the slots in use back into lines for replaceFileAtomically. The methods ending in
 * Locked take no lock themselves, and public methods must not call one another while holding
 * mutex_, which is not recursive. Adding an account or changing its password or rights sets
 * bAccUpdated_, without which a flush writes nothing.
 */
#include "server/store/account_store.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/crypt_text.h"
#include "server/store/atomic_file.h"

namespace orva {

namespace {

constexpr size_t kRightsChars = 8;
constexpr mode_t kAccountsFileMode = 0600;  // the file holds reversibly enciphered passwords

// A line is an account line only when its first byte is above '>'.
bool isAccountLine(std::string_view line) {
  // The cast matters where char is signed: a name starting with a byte of 0x80 or more would
  // otherwise compare as negative and its line be skipped.
  return !line.empty() && static_cast<unsigned char>(line.front()) > '>';
}

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool samePassword(const AccountRecord& account, std::string_view password) {
  if (password.size() != account.uiPassLen) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < password.size(); ++i) {
    diff |= static_cast<unsigned char>(account.szPass[i] ^ password[i]);
  }
  return diff == 0;
}

// Callers must check the length against kAccountPasswordMax first, as nothing here bounds the
// copy. Wiping first keeps the tail of a longer old password from staying behind a shorter new
// one.
void setPassword(AccountRecord& account, std::string_view password) {
  secureWipe(account.szPass, sizeof account.szPass);
  std::memcpy(account.szPass, password.data(), password.size());
  account.uiPassLen = static_cast<uint16_t>(password.size());
}

// The next field of `line` from `pos` up to a ';'; none when there is no ';'.
std::optional<std::string_view> nextField(std::string_view line, size_t& pos) {
  // On a miss pos stays put; on a hit it moves past the ';', so repeated calls walk the line:
  // "bob;;YN;" gives "bob", "" and "YN".
  const size_t end = line.find(';', pos);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view field = line.substr(pos, end - pos);
  pos = end + 1;
  return field;
}

// Parses one account line; none when the line is rejected.
std::optional<AccountRecord> parseAccountLine(std::string_view line, std::string_view key) {
  size_t pos = 0;
  const auto name = nextField(line, pos);
  if (!name || name->empty()) return std::nullopt;
  const auto passwordField = nextField(line, pos);
  if (!passwordField || passwordField->size() > kAccountPasswordFieldMax) return std::nullopt;
  const auto rights = nextField(line, pos);
  // The rights need their closing ';' too, so "bob;;YN" is rejected, while anything behind that
  // ';', such as a CR, is ignored.
  if (!rights) return std::nullopt;

  AccountRecord account;
  if (!passwordField->empty()) {
    auto clear = decodePassword(*passwordField, key);
    if (!clear) return std::nullopt;
    const bool fits = clear->size() <= kAccountPasswordMax;
    if (fits) setPassword(account, *clear);
    secureWipe(*clear);
    if (!fits) return std::nullopt;
  }
  // A longer name in the file is cut to its first 16 bytes, not rejected, and is then found only
  // in that cut form.
  const size_t nameLen = std::min(name->size(), kAccountNameMax);
  std::memcpy(account.szName, name->data(), nameLen);
  account.uiNameLen = static_cast<uint16_t>(nameLen);
  account.cAccess = {parseRightsText(*rights, false), 0};
  return account;
}

}  // namespace

uint8_t parseRightsText(std::string_view text, bool acceptT) {
  uint8_t bits = 0;
  for (size_t j = 0; j < text.size() && j < kRightsChars; ++j) {
    const char c = text[j];
    if (c == 'Y' || c == 'y' || (acceptT && (c == 'T' || c == 't'))) {
      // Position decides the bit: "YNY" gives 1 + 4 = 5. Any other character leaves its bit clear
      // but still takes up a position.
      bits = static_cast<uint8_t>(bits | (1u << j));
    }
  }
  return bits;
}

bool isValidAccountName(std::string_view name) {
  // Shares the reader's own line test, so a name such as "4you" is refused here because its line
  // would be skipped at the next read.
  return !name.empty() && name.size() <= kAccountNameMax && isAccountLine(name) &&
         name.find_first_of(";\r\n") == std::string_view::npos;
}

AccountStore::AccountStore(std::string cipherKey) : cipherKey_(std::move(cipherKey)) {
  // Without a key, passwords could neither be read from the file nor written back to it.
  if (cipherKey_.empty()) throw std::invalid_argument("accounts need a cipher key");
}

AccountStore::~AccountStore() { wipeLocked(); }

bool AccountStore::orva_acc_read(const std::string& path) {
  std::optional<std::string> content = readWholeFile(path);
  std::unique_lock lock(mutex_);
  // The old table goes even when the read failed. The file was read before taking the lock, so
  // lookups do not wait for the disk.
  wipeLocked();
  if (!content || content->empty()) {
    if (content) secureWipe(*content);
    return false;
  }

  std::vector<std::string_view> lines;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (isAccountLine(line)) lines.push_back(line);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }

  // The table is empty here, so this only allocates: 3 account lines give 23 slots. Rejected lines
  // are counted too, so the loop below cannot run out of slots.
  reallocateLocked(std::min(lines.size(), kAccountsMax) + kGrowStep);
  hasTable_ = true;
  for (std::string_view line : lines) {
    if (uiAccCurr_ == kAccountsMax) break;
    if (auto account = parseAccountLine(line, cipherKey_)) {
      s_acc[uiAccCurr_++] = *account;
      secureWipe(&*account, sizeof *account);
    }
  }
  secureWipe(*content);
  return true;
}

std::optional<AccessBytes> AccountStore::orva_acc_find(std::string_view name,
                                                       std::string_view password) const {
  std::shared_lock lock(mutex_);
  const AccountRecord* account = findLocked(name);
  if (account == nullptr || !samePassword(*account, password)) return std::nullopt;
  return account->cAccess;
}

bool AccountStore::orva_acc_add(std::string_view name, std::string_view password,
                                std::string_view rightsText) {
  if (!isValidAccountName(name) || password.size() > kAccountPasswordMax) return false;
  std::unique_lock lock(mutex_);
  // Checked under the same exclusive lock as the insert, so two adds of one name cannot both
  // succeed.
  if (findLocked(name) != nullptr || uiAccCurr_ == kAccountsMax) return false;
  if (!hasTable_ || uiAccCurr_ == s_acc.size()) {
    reallocateLocked(std::min(s_acc.size() + kGrowStep, kAccountsMax));
    hasTable_ = true;
  }
  // Taken after any reallocation, which would leave the reference dangling. The slot is still
  // zeroed, so bytes past a short name stay 0.
  AccountRecord& account = s_acc[uiAccCurr_];
  std::memcpy(account.szName, name.data(), name.size());
  account.uiNameLen = static_cast<uint16_t>(name.size());
  setPassword(account, password);
  account.cAccess = {parseRightsText(rightsText, true), 0};
  ++uiAccCurr_;
  bAccUpdated_ = true;
  return true;
}

bool AccountStore::orva_acc_setpass(std::string_view name, std::string_view password) {
  if (password.size() > kAccountPasswordMax) return false;
  std::unique_lock lock(mutex_);
  AccountRecord* account = findLocked(name);
  if (account == nullptr) return false;
  setPassword(*account, password);
  bAccUpdated_ = true;
  return true;
}

bool AccountStore::orva_acc_setacc(std::string_view name, std::string_view rightsText) {
  std::unique_lock lock(mutex_);
  AccountRecord* account = findLocked(name);
  if (account == nullptr) return false;
  // Only byte 0 is replaced. An empty text keeps it but still sets bAccUpdated_.
  if (!rightsText.empty()) account->cAccess[0] = parseRightsText(rightsText, true);
  bAccUpdated_ = true;
  return true;
}

bool AccountStore::orva_acc_flush(const std::string& path) {
  // Taken before mutex_ and held from snapshot to rename, so an older snapshot cannot overwrite a
  // newer one. mutex_ is released before the disk work, so lookups and changes go on meanwhile.
  std::lock_guard flushLock(flushMutex_);
  std::string content;
  {
    std::shared_lock lock(mutex_);
    if (!hasTable_ || !bAccUpdated_) return false;
    content = serializeLocked();
  }
  const bool written = replaceFileAtomically(path, content, kAccountsFileMode);
  secureWipe(content);
  return written;
}

bool AccountStore::orva_acc_flush() {
  const std::string path = accPath();
  return !path.empty() && orva_acc_flush(path);
}

void AccountStore::orva_acc_release() {
  std::unique_lock lock(mutex_);
  wipeLocked();
}

void AccountStore::setAccPath(std::string path) {
  std::unique_lock lock(mutex_);
  pAccPath = std::move(path);
}

std::string AccountStore::accPath() const {
  std::shared_lock lock(mutex_);
  return pAccPath;
}

void AccountStore::setPasswordOptions(PasswordOptions options) {
  std::unique_lock lock(mutex_);
  options_ = options;
}

bool AccountStore::hasTable() const {
  std::shared_lock lock(mutex_);
  return hasTable_;
}

uint16_t AccountStore::uiAccCurr() const {
  std::shared_lock lock(mutex_);
  return static_cast<uint16_t>(uiAccCurr_);
}

uint16_t AccountStore::uiAccAlloc() const {
  std::shared_lock lock(mutex_);
  return static_cast<uint16_t>(s_acc.size());
}

bool AccountStore::bAccUpdated() const {
  std::shared_lock lock(mutex_);
  return bAccUpdated_;
}

std::vector<AccountInfo> AccountStore::accounts() const {
  std::shared_lock lock(mutex_);
  std::vector<AccountInfo> out;
  out.reserve(uiAccCurr_);
  for (size_t i = 0; i < uiAccCurr_; ++i) {
    out.push_back({std::string(s_acc[i].name()), s_acc[i].uiPassLen > 0, s_acc[i].cAccess});
  }
  return out;
}

// Scans the slots in use in table order, so of duplicate names in the file the first wins. The
// pointer holds only while the lock is held and the table is not reallocated.
const AccountRecord* AccountStore::findLocked(std::string_view name) const {
  for (size_t i = 0; i < uiAccCurr_; ++i) {
    if (s_acc[i].name() == name) return &s_acc[i];
  }
  return nullptr;
}

AccountRecord* AccountStore::findLocked(std::string_view name) {
  // as_const selects the const overload; without it this method would call itself forever.
  return const_cast<AccountRecord*>(std::as_const(*this).findLocked(name));
}

// Moves the table into `slots` zeroed slots and wipes the old storage, so no copy of a
// password is left behind in freed memory.
void AccountStore::reallocateLocked(size_t slots) {
  std::vector<AccountRecord> grown(slots);
  std::copy_n(s_acc.begin(), std::min(uiAccCurr_, slots), grown.begin());
  // Wiped after the copy and before the swap, since grown then frees the old storage on leaving
  // the scope.
  secureWipe(s_acc.data(), s_acc.size() * sizeof(AccountRecord));
  s_acc.swap(grown);
}

void AccountStore::wipeLocked() {
  // Must precede clear(), after which size() is 0 and nothing would be wiped. bAccUpdated_ and
  // pAccPath are left as they are.
  secureWipe(s_acc.data(), s_acc.size() * sizeof(AccountRecord));
  s_acc.clear();
  s_acc.shrink_to_fit();
  uiAccCurr_ = 0;
  hasTable_ = false;
}

std::string AccountStore::serializeLocked() const {
  std::string out;
  for (size_t i = 0; i < uiAccCurr_; ++i) {
    const AccountRecord& account = s_acc[i];
    out.append(account.name());
    out.push_back(';');
    // No password becomes an empty field, which the reader accepts without deciphering. An account
    // bob with rights 5 is written as "bob;;YNYNNNNN;" and CR LF.
    if (account.uiPassLen > 0) {
      std::string field =
          encodePassword(std::string_view(account.szPass, account.uiPassLen), cipherKey_);
      out.append(field);
      secureWipe(field);
    }
    out.push_back(';');
    for (size_t bit = 0; bit < kRightsChars; ++bit) {
      out.push_back((account.cAccess[0] >> bit) & 1 ? 'Y' : 'N');
    }
    out.append(";\r\n");
  }
  return out;
}

}  // namespace orva
