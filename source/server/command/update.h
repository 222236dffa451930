// Record update and append: "upd", "add", "cmtu", "cmta" and the decoder of their values.
#pragma once

#include <cstdint>

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;
struct TransItem;

// Result codes of UpdateRec.
enum UpdateResult : int {
  kUpdDone = 0,
  kUpdParams = 2,
  kUpdBadValue = 3,
  kUpdAppendError = 101,
  kUpdWriteError = 102,
  kUpdRefused = 201,
};

// Decodes and writes the values of `text` (`len` bytes) into the current record or a new one.
// `recNo` receives the appended record's number. With `item` it stages instead: it checks and
// decodes everything into the item and writes nothing.
int UpdateRec(UserRecord* user, char* text, uint32_t len, bool append, uint32_t& recNo, TransItem* item,
              bool commit, rdd::WorkArea* wa);

// The handler of the four commands (append, commit: "upd" 0 0, "add" 1 0, "cmta" 1 1,
// "cmtu" 0 1).
void orva_UpdateRec(UserRecord& user, char* text, uint32_t len, bool append, bool commit);

}  // namespace orva
