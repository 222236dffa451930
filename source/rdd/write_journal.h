// The rollback journal of one table: before a byte of the table, its memo file or one of its
// index bags is overwritten for the first time within a unit of work, the old bytes of the
// 512-byte blocks it falls in go to `<table file>.ojr` beside the table, and before a file is
// cut the bytes cut off go there too. Committing the unit (the new bytes are written) retires
// the journal with one small write; a journal still hot when the table opens again is rolled
// back first, so every file is exactly as before the unit began.
//
// Inside a unit's scope the writes are held in memory and land when the unit commits (or
// sooner: before a file is read, synced, cut or closed, or when much is held): first the old
// images of all of them in one journal write, then the new bytes. The old images come from
// the last known bytes of the blocks (BlockMirror) where it has them, else from the file.
// Outside any scope each write is journaled as it lands.
//
// File layout (little-endian): a 32-byte header "ORVAJRN2", state (0 retired, 1 hot), the
// unit's sequence number; then records of a type word ('F' a file, 'X' a size mark, 'B' old
// bytes), the unit's sequence, the payload length and a checksum, then the payload. Records
// of another unit or with a bad checksum end the journal (a kill cut them: the data write
// they announce never happened). An 'M' record names the batch file of a unit over several
// tables: when that file exists the unit is committed and the journal is only retired.
// A journal of another format (an older "ORVAJRN1" one while hot, or an unknown magic) cannot
// be replayed: it is set aside with a warning, never taken for retired.
//
// The journal knows only what this server writes. Before replaying, every file must still be
// the one journaled (device and inode), not shorter than the unit left it and not longer
// than its last size mark: a file another program changed meanwhile is not overwritten, the
// journal is set aside as `<journal>.stale-<time>` with a warning.
//
// Durable units (HARDCOMMIT) sync the journal before the first new byte of each block lands
// and after retiring it. Thread-compatible, like the table that owns it; the reads of reader
// cursors over the table may run on several threads at once while no unit writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rdd/block_mirror.h"
#include "rdd/flat_index.h"
#include "rdd/posix_file.h"

namespace orva::rdd {

// Where the journal's warnings go (the server's main log); stderr until set.
void setJournalWarningSink(std::function<void(const std::string&)> sink);

enum class JournalRecovery { None, RolledBack, SetAside };

class TableJournal final : public FileWriteHook, public std::enable_shared_from_this<TableJournal> {
 public:
  static constexpr uint64_t kBlockSize = 512;

  static std::string pathFor(const std::string& tablePath) { return tablePath + ".ojr"; }
  const std::string& path() const { return path_; }
  // Whether the table has a journal of an unfinished unit.
  static bool hot(const std::string& tablePath);
  // Rolls a hot journal of the table back (or sets a stale one aside) and removes a retired
  // one. Throws DbError when the files cannot be restored.
  static JournalRecovery recover(const std::string& tablePath);

  TableJournal(std::string tablePath, bool durable);
  ~TableJournal() override;
  TableJournal(const TableJournal&) = delete;
  TableJournal& operator=(const TableJournal&) = delete;

  // Every change of the file goes through this journal from now on.
  void attach(PosixFile& file);
  void setDurable(bool on) { durable_ = on; }
  bool durable() const { return durable_; }

  // Units nest; the outermost one decides. Outside every unit, commitPoint() commits what
  // was written since the last commit (the implicit unit of one driver call).
  void enter() { ++depth_; }
  void leave(bool commit);
  void commitPoint() {
    if (depth_ == 0 && active_) commit();
  }
  bool active() const { return active_; }
  // After a failed unit was rolled back the in-memory state of the table is stale: every
  // further write is refused until the table is opened again.
  bool rolledBack() const { return rolledBack_; }

  // After a rollback: the table's stale memory is being dropped, its writes are ignored.
  void discardWrites() { discarding_ = rolledBack_; }
  // The unit belongs to a batch of several tables whose commit is the batch file (see
  // WriteBatch): a kill after that file exists keeps the unit.
  void joinBatch(const std::string& batchPath);

  void write(PosixFile& file, uint32_t id, uint64_t offset, const void* data, size_t n) override;
  void resize(PosixFile& file, uint32_t id, uint64_t newSize) override;
  void settle() override;
  void beforeClose() noexcept override;
  uint64_t heldEnd(uint32_t id) const override { return id < files_.size() ? files_[id].heldEnd : 0; }
  void afterRead(uint32_t id, uint64_t offset, const void* data, size_t n) override;

 private:
  struct Tracked {
    std::string path;
    bool inUnit = false;
    uint64_t unitSize = 0;  // size when the unit first touched the file
    uint64_t minSize = 0, maxSize = 0;  // the sizes the unit may leave, as last journaled
    uint64_t dev = 0, ino = 0;
    uint64_t size = 0;  // the file's size: every change passes here, so it needs no fstat
    uint64_t landedSize = 0;  // the size without the changes journaled but not landed yet
    uint64_t heldEnd = 0;
    FlatIndex blocks;  // the blocks saved in this unit
  };
  // A write held back until the unit lands its changes: n bytes of held_ from at.
  struct Held {
    PosixFile* file;
    uint32_t id;
    uint64_t offset;
    size_t at, n;
  };

  Tracked& tracked(const PosixFile& file, uint32_t id);
  void begin();
  void touch(uint32_t id, Tracked& t);
  void saveBlocks(const PosixFile& file, uint32_t id, Tracked& t, uint64_t from, uint64_t to);
  void markSizes(uint32_t id, Tracked& t);
  // The records a write of n bytes at offset needs before it lands.
  void journalWrite(const PosixFile& file, uint32_t id, Tracked& t, uint64_t offset, size_t n);
  void land(PosixFile& file, uint32_t id, uint64_t offset, const uint8_t* data, size_t n);
  void dropHeld();
  // Records are gathered and written together before the change they protect lands.
  size_t startRecord(char type);
  void endRecord(size_t at);
  void writePending();
  void commit();
  void rollback();

  std::string tablePath_;
  std::string path_;
  bool durable_;
  PosixFile file_;
  std::vector<Tracked> files_;
  uint64_t seq_ = 0;
  uint64_t end_ = 0;  // where the next record goes
  std::vector<uint8_t> pending_;  // records not yet written, from pendingAt_
  uint64_t pendingAt_ = 0;
  std::vector<Held> held_;
  std::vector<uint8_t> heldBytes_;
  bool landing_ = false;
  mutable std::mutex mirrorMutex_;  // reader cursors fill it from their threads
  BlockMirror mirror_;
  int depth_ = 0;
  bool active_ = false;
  bool failed_ = false;  // a unit inside the outermost one failed
  bool rolledBack_ = false;
  bool discarding_ = false;
};

// One unit over several tables ("ta"), all or nothing: commit() writes the batch file (its
// existence is the commit of every table's unit) before any table journal is retired, and
// removes it after. Leaving the scope without commit() rolls every table back.
class WriteBatch {
 public:
  explicit WriteBatch(std::vector<std::shared_ptr<TableJournal>> journals);
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  void commit();
  void rollback();

 private:
  std::vector<std::shared_ptr<TableJournal>> journals_;
  bool done_ = false;
};

}  // namespace orva::rdd
