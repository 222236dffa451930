// The accounts table: user names, passwords and rights, read from and written to the accounts
// file, checked at login and changed by the administration command.
//
// File format, one account per line (LF or CR LF; the store writes CR LF):
//   name ";" hex form of the password enciphered with the cipher key ";" rights ";" anything
// where rights holds up to 8 characters, 'Y'/'y' at position j granting bit j. Lines whose
// first byte is '>' or below (empty lines, comments, names starting with a digit) are skipped.
//
// Thread-safety: every public member may be called from any thread. Lookups take a shared
// lock and never see a half-made change; changes take the lock exclusively; flushes are
// serialised and replace the file atomically. Passwords are held in memory only as long as
// the table lives, are wiped when released, and never appear in any message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orva {

inline constexpr size_t kAccountNameMax = 16;
inline constexpr size_t kAccountPasswordMax = 16;
// Hex digits of the enciphered form of the longest password (24 bytes).
inline constexpr size_t kAccountPasswordFieldMax = 48;
inline constexpr size_t kAccountsMax = 65535;  // the table's slot counters are 16-bit

// Rights bits, byte 0 of an account's access bytes. Bits 8 to 128 are kept but grant nothing.
inline constexpr uint8_t kRightAdmin = 1;
inline constexpr uint8_t kRightManage = 2;
inline constexpr uint8_t kRightWriteData = 4;

// The two access bytes a login copies into the connection (byte 1 is always 0 in the file).
using AccessBytes = std::array<uint8_t, 2>;
// What a connection gets when no password option is on.
inline constexpr AccessBytes kAllRights = {255, 255};

struct AccountRecord {
  uint16_t uiNameLen = 0;
  uint16_t uiPassLen = 0;
  char szName[kAccountNameMax] = {};  // not terminated
  char szPass[kAccountPasswordMax] = {};  // clear text, not terminated
  AccessBytes cAccess = {0, 0};

  std::string_view name() const { return {szName, uiNameLen}; }
};

// An account as it may be shown: everything but the password.
struct AccountInfo {
  std::string name;
  bool hasPassword = false;
  AccessBytes access = {0, 0};
};

// The options PASS_FOR_LOGIN, PASS_FOR_MANAGE, PASS_FOR_DATA.
struct PasswordOptions {
  bool bPass4L = false;
  bool bPass4M = false;
  bool bPass4D = false;
  bool any() const { return bPass4L || bPass4M || bPass4D; }
};

// Rights bits from a rights text: the first 8 characters, position j granting bit j when it is
// 'Y' or 'y' (and, with `acceptT`, as the administration command reads it, 'T' or 't').
uint8_t parseRightsText(std::string_view text, bool acceptT);

// Whether `name` can be an account: 1 to 16 bytes that survive a write and a read of the
// accounts file (no ';', CR or LF, and a first byte above '>').
bool isValidAccountName(std::string_view name);

class AccountStore {
 public:
  // `cipherKey` enciphers the passwords of the accounts file (the CRYPT_KEY setting); an
  // empty key throws std::invalid_argument.
  explicit AccountStore(std::string cipherKey);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Replaces the table with the accounts of the file `path`. A missing, unreadable or empty
  // file leaves no table (returns false); malformed lines are skipped without a message.
  bool orva_acc_read(const std::string& path);

  // The access bytes of the first account named exactly `name` when `password` is its
  // password (an account without password takes only the empty password); none otherwise.
  std::optional<AccessBytes> orva_acc_find(std::string_view name,
                                           std::string_view password) const;

  // Adds an account; false when the name is taken or invalid (isValidAccountName) or the
  // password is longer than 16. `rightsText` is read as the administration command reads it.
  bool orva_acc_add(std::string_view name, std::string_view password,
                    std::string_view rightsText);
  // Replaces an account's password; false when there is no such account or it is too long.
  bool orva_acc_setpass(std::string_view name, std::string_view password);
  // Replaces byte 0 of an account's rights with those of a non-empty `rightsText`; an empty
  // text changes nothing. False only when there is no such account.
  bool orva_acc_setacc(std::string_view name, std::string_view rightsText);

  // Writes the table to `path` when it exists and has changed since start (every later flush
  // writes again). The file is replaced atomically and readable by its owner only. Returns
  // true when the file was written.
  bool orva_acc_flush(const std::string& path);
  // The same with pAccPath; false when no path is set.
  bool orva_acc_flush();

  // Frees (and wipes) the table.
  void orva_acc_release();

  // The accounts file name (szDirBase + PASS_FILE), set by the configuration.
  void setAccPath(std::string path);
  std::string accPath() const;

  void setPasswordOptions(PasswordOptions options);

  bool hasTable() const;
  uint16_t uiAccCurr() const;
  uint16_t uiAccAlloc() const;
  bool bAccUpdated() const;
  std::vector<AccountInfo> accounts() const;

 private:
  static constexpr size_t kGrowStep = 20;

  // REQUIRES: mutex_ held exclusively (or shared, for the const ones).
  const AccountRecord* findLocked(std::string_view name) const;
  AccountRecord* findLocked(std::string_view name);
  void reallocateLocked(size_t slots);
  void wipeLocked();
  std::string serializeLocked() const;

  const std::string cipherKey_;

  mutable std::shared_mutex mutex_;  // guards everything below
  bool hasTable_ = false;            // s_acc present
  std::vector<AccountRecord> s_acc;  // size() is uiAccAlloc; slots from uiAccCurr_ on are zero
  size_t uiAccCurr_ = 0;
  bool bAccUpdated_ = false;
  std::string pAccPath;
  PasswordOptions options_;

  std::mutex flushMutex_;  // one flush at a time, so files are written in change order
};

}  // namespace orva
