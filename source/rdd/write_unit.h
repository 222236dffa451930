// A unit of work on one table: every change of the table, its memo and its bags made inside
// the scope lands whole or not at all (see write_journal.h). commit() ends it once the new
// bytes are written; leaving the scope without commit() (an exception, a failed batch) rolls
// the files back, and the table must then be opened again. Units nest: the outermost decides.
// Without a journal (shared, read-only or journal off) the scope does nothing.
#pragma once

#include <memory>
#include <utility>

#include "rdd/write_journal.h"

namespace orva::rdd {

class WriteUnit {
 public:
  explicit WriteUnit(std::shared_ptr<TableJournal> journal) : journal_(std::move(journal)) {
    if (journal_) journal_->enter();
  }
  ~WriteUnit() {
    if (!journal_ || done_) return;
    try {
      journal_->leave(false);
    } catch (...) {
      // The journal stays hot: the next open rolls it back.
    }
  }
  WriteUnit(const WriteUnit&) = delete;
  WriteUnit& operator=(const WriteUnit&) = delete;

  void commit() {
    if (!journal_ || done_) return;
    done_ = true;
    journal_->leave(true);
  }
  // Ends the unit as failed: the files are rolled back now.
  void rollback() {
    if (!journal_ || done_) return;
    done_ = true;
    journal_->leave(false);
  }

 private:
  std::shared_ptr<TableJournal> journal_;
  bool done_ = false;
};

}  // namespace orva::rdd
