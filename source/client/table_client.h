// Tables over the protocol, for client programs: open or create a table, move through it,
// seek, lock, update, append, commit, and read or write memo values. A Table is a view of one
// work area of one Connection; it decodes the record texts that the server sends.
// Not thread-safe (a Connection serves one thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"

namespace orva::client {

struct FieldDesc {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
};

struct OrderDesc {
  std::string bag, name, key, forCondition;
  char keyType = 'C';
  int keySize = 0;
  bool descending = false, unique = false, custom = false;
};

// One record as the server sent it. Values by field: C and N as text without padding
// (numbers without leading blanks; "" for zero), D as "YYYYMMDD" or "", L as "T"/"F",
// memo fields "!" when they hold a value, binary types as their stored bytes.
struct Record {
  uint8_t flags = 0;
  uint32_t recNo = 0;
  uint32_t recCount = 0;
  uint32_t keyPos = 0, keyCount = 0;
  std::vector<std::string> values;
  bool bof() const { return flags & 0x01; }
  bool eof() const { return flags & 0x02; }
  bool locked() const { return flags & 0x04; }
  bool deleted() const { return flags & 0x08; }
  bool found() const { return flags & 0x10; }
};

// A value to write: the field number (from 1) and the value in the form of Record::values
// (text for C, N, D, L; stored bytes for binary types).
struct FieldValue {
  int field = 0;
  std::string value;
};

class Table {
 public:
  // `cipherKey` deciphers record texts when the server enciphers its traffic.
  static std::optional<Table> open(Connection& c, const std::string& file, const std::string& alias, bool shared,
                                   bool readOnly, std::string* reply = nullptr, const std::string& cipherKey = "");
  static std::optional<Table> create(Connection& c, const std::string& file, const std::string& alias,
                                     const std::vector<FieldDesc>& fields, std::string* reply = nullptr,
                                     const std::string& cipherKey = "");

  uint32_t areaId() const { return areaId_; }
  bool ntx() const { return ntx_; }
  const std::vector<FieldDesc>& fields() const { return fields_; }
  const std::vector<OrderDesc>& orders() const { return orders_; }
  const std::string& memoInfo() const { return memoInfo_; }
  const Record& current() const { return current_; }
  // The last reply (for errors).
  const std::string& lastReply() const { return reply_; }
  // How often an area command is sent again while the server answers "-001" because another
  // connection holds the table for longer than the server waits (default 1000).
  void setBusyRetries(int n) { busyRetries_ = n; }

  // -1 first, -2 last, -3 past the last record.
  bool goTo(long recNo, const std::string& order = "", bool deleted = false);
  // Skips n from record `from` (0: the current record); `records` gets every record text of
  // the reply (the record reached first, then the read-ahead), and the record reached becomes
  // the current one. readAhead 0: the area's setting.
  bool skip(long n, std::vector<Record>& records, const std::string& order = "", bool deleted = false,
            int readAhead = 0, uint32_t from = 0);
  // flags: soft seek, find last.
  bool seek(const std::string& order, std::string_view key, bool soft = false, bool last = false,
            bool deleted = false);

  // "++++" (or "++++;" with the record) gives true; "-004" false.
  bool lock(uint32_t recNo);
  bool lockTable();
  bool unlock(uint32_t recNo);
  bool unlockTable();
  std::optional<bool> isLocked(uint32_t recNo);

  // mark: 0 keep, 1 delete, 2 recall. commit: "cmtu".
  bool update(uint32_t recNo, const std::vector<FieldValue>& values, int mark = 0, bool commit = false);
  // The new record's number, or 0. commit: "cmta".
  uint32_t append(const std::vector<FieldValue>& values, bool releaseLocks = false, bool commit = false);

  std::optional<std::string> memoGet(uint32_t recNo, int field);
  bool memoPut(uint32_t recNo, int field, std::string_view value);

  std::optional<uint32_t> recCount();
  bool flush();
  bool pack();
  bool zap();
  bool close();

  // Item texts of a transaction ("ta", see transactionRequest): the same changes as update,
  // append and memoPut, staged instead of sent. recNo 0: the record the batch appended last
  // to this area.
  std::string updateItem(uint32_t recNo, const std::vector<FieldValue>& values, int mark = 0) const;
  std::string appendItem(const std::vector<FieldValue>& values) const;
  std::string memoItem(uint32_t recNo, int field, std::string_view value, bool append = false) const;

  // Encodes the values of an update or append (public for tests of malformed requests).
  std::string encodeValues(const std::vector<FieldValue>& values) const;
  // Decodes a record reply (first byte 3) into its record texts.
  bool decodeRecordReply(std::string_view reply, std::vector<Record>& out) const;
  // Decodes one record text (with its 3 length bytes); answers the bytes used or 0.
  size_t decodeRecordText(std::string_view text, Record& out) const;

 private:
  Table(Connection& c, std::string key) : conn_(&c), key_(std::move(key)) {}
  bool ask(const std::string& command, bool counted = false, bool retryBusy = true);
  bool parseOpenBody(std::string_view body, bool isCreate);
  std::string prefix(const char* command) const;
  std::string updateText(const char* command, uint32_t recNo, const std::vector<FieldValue>& values, int mark) const;
  std::string appendText(const char* command, const std::vector<FieldValue>& values, bool releaseLocks) const;

  Connection* conn_;
  std::string key_;
  uint32_t areaId_ = 0;
  bool ntx_ = false;
  std::string memoInfo_;
  std::vector<FieldDesc> fields_;
  std::vector<OrderDesc> orders_;
  Record current_;
  std::string reply_;
  int busyRetries_ = 1000;
};

// A "ta" request with these item texts; options bit 0 releases the connection's record locks
// afterwards. Send it counted.
std::string transactionRequest(const std::vector<std::string>& items, uint8_t options = 0);

}  // namespace orva::client
