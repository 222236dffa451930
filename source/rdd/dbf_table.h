// One open DBF table with its memo file: the record buffer, reading and writing field
// values, appending, deleting, locking, flushing, pack and zap, in the file format and with
// the sharing conventions of the reference DBFNTX/DBFCDX drivers.
//
// Exclusive tables keep pages of the data file in a write-back cache for reading; the owner
// hands every change to the OS with writeThrough() (the server does after every command), and
// flush() does the same and syncs under hard commit. Shared tables read every record from
// the file when they move to it, re-read it after locking it, take the record count from the
// file size, and write each changed record when it goes cold (on move, flush, unlock).
//
// Write order, which keeps the files consistent at every moment: memo data, memo header,
// records, end-of-file mark, DBF header; memo blocks freed by a change are reused only
// after the records that dropped them are written.
// Thread-compatible: one thread at a time (the work-area pool guarantees it); readers (see
// openReader) each on its own thread while no thread uses the table's own cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rdd/dbf_header.h"
#include "rdd/field.h"
#include "rdd/field_value.h"
#include "rdd/lock_scheme.h"
#include "rdd/memo_file.h"
#include "rdd/page_cache.h"
#include "rdd/posix_file.h"
#include "rdd/rec_no.h"
#include "rdd/scope.h"
#include "rdd/write_journal.h"
#include "xbase/codepage.h"

namespace orva::rdd {

enum class Driver { Ntx, Cdx };

const char* driverName(Driver d);

struct TableOpenOptions {
  Driver driver = Driver::Cdx;
  bool shared = false;
  bool readOnly = false;
  int lockScheme = 0;     // 0 = the driver's default (CLIPPER for NTX, VFP for CDX)
  bool hardCommit = false; // fsync on flush (SET HARDCOMMIT)
  // Exclusive tables: the memory the page caches of the table and of its memo file may
  // each take, as pages are read (the whole file, for most tables).
  size_t cacheBytes = 128 * 1024 * 1024;
  std::string codepage;    // the table's codepage; empty = the thread's active one
  // Shared tables: how long to wait for the header (append) lock and the memo lock, which
  // other programs hold only briefly; longer is reported as a lock error.
  int lockWaitMs = 10000;
  // Exclusive tables: changes of the table, its memo file and its bags go through a rollback
  // journal (write_journal.h). A hot journal is rolled back on every open, whatever this says.
  bool journal = true;
};

struct TableCreateOptions {
  Driver driver = Driver::Cdx;
  MemoKind memoKind = MemoKind::None;  // None = the driver's default when a field needs one
  uint32_t memoBlockSize = 0;          // 0 = the memo format's default
  uint8_t codepageByte = 0;
};

class DbfTable {
 public:

  static std::unique_ptr<DbfTable> open(const std::string& path, const TableOpenOptions& options);
  // Creates the table (and its memo file) and opens it exclusively.
  static std::unique_ptr<DbfTable> create(const std::string& path, const std::vector<FieldSpec>& fields,
                                          const TableCreateOptions& options, const TableOpenOptions& openOptions = {});
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Flushes and releases the files; the destructor does it too (errors then are dropped).
  void close();

  const DbfLayout& layout() const { return layout_; }
  const std::string& path() const { return path_; }
  const TableOpenOptions& options() const { return options_; }
  Driver driver() const { return options_.driver; }
  bool shared() const { return options_.shared; }
  bool readOnly() const { return options_.readOnly; }
  MemoFile* memo() const { return memo_.get(); }
  const LockScheme& lockScheme() const { return lockScheme_; }
  void setHardCommit(bool on) {
    options_.hardCommit = on;
    if (journal_) journal_->setDurable(on);
  }
  // The rollback journal of the table and its memo and bags (nullptr: not journaled).
  const std::shared_ptr<TableJournal>& journal() const { return journal_; }
  // Character and memo values are translated between this codepage and the calling
  // thread's active one (binary fields never).
  const xbase::Codepage& codepage() const { return *codepage_; }

  // Records in the table; a shared table counts them from the file size.
  RecNo recCount();
  RecNo recNo() const { return recNo_; }
  // Loads record n into the buffer; answers false (and loads the blank phantom record,
  // recNo() = recCount() + 1) when n is not a record.
  bool goTo(RecNo recNo);
  bool atPhantom() const { return phantom_; }
  // Copies records first .. first + count - 1 (all of them records) into `out` as goTo reads
  // them, in one call; the current record is written first if it changed and stays current.
  void readRecords(RecNo first, uint32_t count, uint8_t* out);
  // The current record has changes not yet written (index keys follow when it is).
  bool changed() const { return hot_; }
  const uint8_t* recordBuffer() const { return buffer_.data(); }

  bool deleted() const { return buffer_[0] == '*'; }
  // The current record has changes not yet written.
  bool recordChanged() const { return hot_; }
  void setDeleted(bool deleted);
  // Field index into layout().fields (hidden fields included).
  FieldValue getValue(size_t field);
  // The field's value in another record image of this table (memo fields read through the
  // image's own block reference).
  FieldValue valueIn(size_t field, const uint8_t* record);
  void putValue(size_t field, const FieldValue& value);
  // Replaces the record bytes (deletion flag and fields) as they are.
  void putRecordBytes(const uint8_t* bytes);

  // Appends a blank record and makes it current; in a shared table it is locked.
  uint32_t append(bool keepOtherLocks = false);
  // Writes the current record, the changed bytes of the cached pages, the memo file and a
  // changed header to the OS (no fsync): what a killed process must not lose.
  void writeThrough() { writeOut(false); }
  // writeThrough, then fsync with hard commit.
  void flush() { writeOut(options_.hardCommit); }
  bool hasPendingChanges() const { return !reader_ && (hot_ || headerDirty_ || (cache_ && cache_->dirty()) || (memo_ && memo_->hasPendingChanges())); }
  // fsync of the table and memo files (what is written, not what is buffered).
  void syncFiles();
  void pack();
  void zap();

  // Record and file locks (no-ops that succeed on an exclusive table).
  bool lockRecord(RecNo recNo, bool keepOthers = true);
  void unlockRecord(RecNo recNo);
  bool lockFile();
  void unlockAll();
  bool isLocked(RecNo recNo) const;
  bool fileLocked() const { return fileLocked_; }
  std::vector<uint32_t> lockedRecords() const { return {lockedRecs_.begin(), lockedRecs_.end()}; }

  // Date of the last update (year - 1900, month, day) as the header has it; a change sets
  // it to the day of the next header write.
  std::array<uint8_t, 3> lastUpdateBytes() const { return layout_.header.lastUpdate; }
  void setStructuralIndexFlag(bool on);

  // Called just before a record is written, with its bytes on disk (nullptr for a record
  // appended since) and the bytes about to be written: the hook of index maintenance.
  using WriteListener = std::function<void(RecNo recNo, const uint8_t* before, const uint8_t* after)>;
  void setWriteListener(WriteListener listener) { writeListener_ = std::move(listener); }

  // ---- readers --------------------------------------------------------------------------------
  // Another cursor over this open table, for reading only: its own record number and buffer,
  // starting on this cursor's record; files, caches, memo and header are shared. Exclusive
  // tables only (DbError EG_SHARED otherwise). Every change through a reader throws DbError
  // EG_READONLY (locks stay the no-ops of an exclusive table); once the table closed or its
  // structure changed, every read throws EG_NOTABLE too. A reader only reads shared state, so
  // several may run at once on as many threads while the table's owner does nothing.
  std::unique_ptr<DbfTable> openReader();
  bool isReader() const { return reader_; }
  // Raised by every record write, append, pack and zap, and by noteKeysChanged().
  uint64_t dataGeneration() const { return shared_->dataGeneration; }
  // Raised (to a value no table had before) by every change of the structure readers rely
  // on: pack, zap, close, and the order list's changes (noteStructureChange()). A reader
  // answers the generation it was made for.
  uint64_t structureGeneration() const { return reader_ ? readerStructure_ : shared_->structureGeneration; }
  void noteStructureChange();
  // Keys changed without a record write (custom orders).
  void noteKeysChanged() { ++shared_->dataGeneration; }
  // Readers: re-reads the current record when the table changed since the last refresh (or
  // the reader's opening); answers whether it did. Throws as a read does on a stale reader.
  bool refresh();
  // Readers: DbError EG_NOTABLE unless the table is open with the structure the reader was
  // made for (the guard of every read); no-op on the table's own cursor.
  void requireCurrent() const {
    if (reader_) requireCurrentReader();
  }
  // DbError EG_READONLY on a reader: the guard of every change.
  void requirePrimary() const;

 private:
  // What every cursor over one open table shares: the files and caches, the header and record
  // count, the locks, the write listener (the primary's), and the generations readers follow.
  struct Shared {
    std::string path;
    TableOpenOptions options;
    PosixFile file;
    DbfLayout layout;
    std::unique_ptr<MemoFile> memo;
    std::unique_ptr<PageCache> cache;  // exclusive tables only
    std::shared_ptr<TableJournal> journal;
    const xbase::Codepage* codepage = &xbase::codepageEN();
    LockScheme lockScheme{kLockClipper, false, 0, 0};
    uint32_t recCount = 0;
    bool headerDirty = false;
    std::vector<uint8_t> diskHeader;
    uint32_t diskRecCount = 0;
    bool diskKnown = false;
    bool dateTouched = false;
    bool hasStampFields = false;
    WriteListener writeListener;
    std::set<uint32_t> lockedRecs;
    bool fileLocked = false;
    int headerLockDepth = 0;
    bool opened = false;
    bool closed = false;
    uint64_t dataGeneration = 0;
    uint64_t structureGeneration = 0;
  };

  explicit DbfTable(std::shared_ptr<Shared> shared);
  void requireCurrentReader() const;

  void openFiles(const std::string& path, const TableOpenOptions& options);
  void readLayout();
  void openMemo();
  uint64_t recordOffset(RecNo recNo) const {
    return layout_.header.headerLen + static_cast<uint64_t>(recNo - 1) * layout_.header.recordLen;
  }
  uint64_t dataEnd() const { return recordOffset(recCount_ + 1); }
  void readRecord(RecNo recNo, uint8_t* out);
  void writeRecord(RecNo recNo, const uint8_t* bytes);
  // The text of a field value in the active codepage (get) or the table's (put).
  bool translates(const FieldDesc& field) const;
  void requireWritable();
  void requireChangeable();
  void markChanged();
  // Writes the current record if it changed ("go cold"), stamping =, ^ fields first.
  void goCold();
  // putValue after codepage translation.
  void putValue(size_t field, const FieldValue& value, bool translated);
  void stampRecord(uint8_t* record, bool appended);
  uint64_t nextCounter(size_t field, bool rowVersion);
  void writeOut(bool sync);
  void writeHeader();
  void rereadHeaderCount();
  void touchDate();
  bool lockRange(const LockRange& r, bool wait);
  // The header (append) lock, re-entrant: counters are bumped while an append holds it.
  void lockHeader(int subCode);
  void unlockHeader();
  auto headerLockScope(int subCode) {
    lockHeader(subCode);
    return ScopeEnd([this] { unlockHeader(); });
  }
  void unlockRange(const LockRange& r);
  const std::string& fileName() const { return path_; }

  std::shared_ptr<Shared> shared_;
  // The shared state under the names the table's code uses.
  std::string& path_;
  TableOpenOptions& options_;
  PosixFile& file_;
  DbfLayout& layout_;
  std::unique_ptr<MemoFile>& memo_;
  std::unique_ptr<PageCache>& cache_;
  std::shared_ptr<TableJournal>& journal_;
  const xbase::Codepage*& codepage_;
  LockScheme& lockScheme_;
  uint32_t& recCount_;
  bool& headerDirty_;
  // Exclusive tables: the header and record count as last written, so that a write-through
  // after each command writes the header only when it changed.
  std::vector<uint8_t>& diskHeader_;
  uint32_t& diskRecCount_;
  bool& diskKnown_;      // false until the first header write since open
  bool& dateTouched_;    // records changed since the header's date was set
  bool& hasStampFields_;
  WriteListener& writeListener_;
  std::set<uint32_t>& lockedRecs_;
  bool& fileLocked_;
  int& headerLockDepth_;
  bool& opened_;  // every file is open and the table is positioned
  bool& closed_;

  // This cursor's own state.
  bool reader_ = false;
  uint64_t readerStructure_ = 0;  // readers: the structure generation they were made for
  uint64_t seenData_ = 0;         // readers: the data generation the buffer was read at
  bool detached_ = false;         // readers: closed
  uint32_t recNo_ = 0;
  bool phantom_ = true;
  std::vector<uint8_t> buffer_;
  bool hot_ = false;          // buffer_ changed since it was read or written
  bool appendedHot_ = false;  // buffer_ is a new record not yet written
};

}  // namespace orva::rdd
