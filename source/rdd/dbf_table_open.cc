// Opening, creating and closing a table; reading and writing its header.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/coding.h"
#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "rdd/field_codec.h"
#include "xbase/date.h"

namespace orva::rdd {

namespace {

// Written straight after the last record, both by create() and by writeHeader(), so a table
// without records is its header followed by this one byte.
constexpr uint8_t kEofMark = 0x1A;
// Records are read one at a time in any order, or in runs by the read-ahead.
constexpr size_t kTablePageSize = 8192;

// Swaps the table's extension for the memo file's. A dot counts only after the last slash: in
// "data.v1/items" the dot sits at 4 and the slash at 7, so the whole path stays as the base.
// Nothing is put between base and extension, so extensionFor() has to supply the dot itself.
std::string memoPathFor(const std::string& tablePath, MemoKind kind) {
  size_t slash = tablePath.find_last_of('/');
  size_t dot = tablePath.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? tablePath.substr(0, dot) : tablePath;
  std::string ext = MemoFile::extensionFor(kind);
  // Keep the case style of the table's own extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < tablePath.size() &&
      std::isupper(static_cast<unsigned char>(tablePath[dot + 1]))) {
    // Only the first letter after the dot decides, so "items.Dbf" gets an upper-case memo
    // extension as well.
    ext = asciiUpper(ext);
  }
  return base + ext;
}

// Used by create() when a field needs a memo file and the caller has named no kind.
MemoKind defaultMemoKind(Driver d) { return d == Driver::Ntx ? MemoKind::Dbt : MemoKind::Fpt; }

// Structure generations are unique across tables: a table opened again (after a rollback)
// never repeats one that readers of the old table were made for.
uint64_t nextStructureGeneration() {
  // Atomic because tables may be opened on several threads at once; the first generation handed
  // out is 1.
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

const char* driverName(Driver d) { return d == Driver::Ntx ? "DBFNTX" : "DBFCDX"; }

// The table and its readers hold the same Shared block, while the record buffer and the position
// belong to each object. Members are initialised in the order of their declaration, so shared_ has
// to be declared before all those that read through it.
DbfTable::DbfTable(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)),
      path_(shared_->path),
      options_(shared_->options),
      file_(shared_->file),
      layout_(shared_->layout),
      memo_(shared_->memo),
      cache_(shared_->cache),
      journal_(shared_->journal),
      codepage_(shared_->codepage),
      lockScheme_(shared_->lockScheme),
      recCount_(shared_->recCount),
      headerDirty_(shared_->headerDirty),
      diskHeader_(shared_->diskHeader),
      diskRecCount_(shared_->diskRecCount),
      diskKnown_(shared_->diskKnown),
      dateTouched_(shared_->dateTouched),
      hasStampFields_(shared_->hasStampFields),
      writeListener_(shared_->writeListener),
      lockedRecs_(shared_->lockedRecs),
      fileLocked_(shared_->fileLocked),
      headerLockDepth_(shared_->headerLockDepth),
      opened_(shared_->opened),
      closed_(shared_->closed) {}

// If openFiles() throws, the half-open table is destroyed here. Its close() then finds opened_
// unset and skips the flush, so nothing is written for a layout that was never fully read.
std::unique_ptr<DbfTable> DbfTable::open(const std::string& path, const TableOpenOptions& options) {
  std::unique_ptr<DbfTable> t(new DbfTable(std::make_shared<Shared>()));
  t->shared_->structureGeneration = nextStructureGeneration();
  t->openFiles(path, options);
  return t;
}

// Makes a second cursor over the same open files, with its own buffer, starting on the caller's
// record. Shared tables are refused: a reader learns of changes through dataGeneration, which
// writes of other programs do not raise.
std::unique_ptr<DbfTable> DbfTable::openReader() {
  requireCurrent();
  if (closed_) throw DbError(xbase::EG_NOTABLE, kEdbfRead, "Table is closed", path_);
  if (options_.shared) throw DbError(xbase::EG_SHARED, kEdbfShared, "Readers need an exclusive table", path_);
  std::unique_ptr<DbfTable> r(new DbfTable(shared_));
  r->reader_ = true;
  // These two numbers are what the reader knows of the table. A differing structure generation
  // makes it unusable, while a differing data generation only makes refresh() read the record
  // again.
  r->readerStructure_ = shared_->structureGeneration;
  r->seenData_ = shared_->dataGeneration;
  r->buffer_.assign(layout_.header.recordLen, ' ');
  r->goTo(phantom_ ? 0 : recNo_);
  return r;
}

// The closed test comes first because close() also changes the structure generation; the other way
// round, a closed table would be reported as a changed one.
void DbfTable::requireCurrentReader() const {
  if (detached_ || closed_) throw DbError(xbase::EG_NOTABLE, kEdbfRead, "Table closed since the reader was opened", path_);
  if (readerStructure_ != shared_->structureGeneration)
    throw DbError(xbase::EG_NOTABLE, kEdbfRead, "Table structure changed since the reader was opened", path_);
}

void DbfTable::requirePrimary() const {
  if (reader_) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "A reader work area cannot change the table", path_);
}

// Makes the readers opened so far stale, since the number they stored can no longer match. The
// table's own cursor goes on working.
void DbfTable::noteStructureChange() { shared_->structureGeneration = nextStructureGeneration(); }

// Returns true only when a reader has read its record again, so the caller knows that positions
// kept elsewhere are out of date. Several writes cost one read: with seenData_ at 4 and the table
// at 6, it goes straight to 6.
bool DbfTable::refresh() {
  if (!reader_) return false;
  requireCurrent();
  if (seenData_ == shared_->dataGeneration) return false;
  seenData_ = shared_->dataGeneration;
  goTo(phantom_ ? 0 : recNo_);
  return true;
}

// The order of steps matters: the share lock comes before recovery, recovery before the first
// read, and the layout before the memo file, lock scheme and cache, which take their kind and
// sizes from it.
void DbfTable::openFiles(const std::string& path, const TableOpenOptions& options) {
  path_ = path;
  options_ = options;
  codepage_ = options.codepage.empty() ? &xbase::activeCodepage() : xbase::findCodepage(options.codepage);
  if (codepage_ == nullptr) throw DbError(xbase::EG_ARG, kEdbfOpenDbf, "Unknown codepage " + options.codepage, path);
  int err = file_.open(path, options.readOnly);
  if (err != 0)
    throw DbError(xbase::EG_OPEN, kEdbfOpenDbf, "Open error", path, osCodeFromErrno(err), kEfCanDefault | kEfCanRetry);
  // A refused lock is reported with the sharing violation code, as if the open itself had failed,
  // and the caller may retry.
  if (!file_.tryShareLock(!options.shared))
    throw DbError(xbase::EG_OPEN, kEdbfOpenDbf, "Open error", path, kOsSharingViolation, kEfCanDefault | kEfCanRetry);
  // What a killed unit left half written is undone before anything is read.
  TableJournal::recover(path);
  // Only an exclusive, writable table gets a journal. It is attached before the layout is read,
  // and openMemo() later hands it on to the memo file.
  if (options.journal && !options.shared && !options.readOnly) {
    journal_ = std::make_shared<TableJournal>(path, options.hardCommit);
    journal_->attach(file_);
  }
  readLayout();
  openMemo();
  // A lock scheme given in the options wins; 0 means the driver's default.
  int scheme = options.lockScheme != 0 ? options.lockScheme : (options.driver == Driver::Ntx ? kLockClipper : kLockVfp);
  lockScheme_ = LockScheme(scheme, layout_.header.tableFlags & kTableFlagStructuralIndex, layout_.header.headerLen,
                           layout_.header.recordLen);
  for (const auto& f : layout_.fields)
    if (f.type == '=' || f.type == '^' || f.type == '+' || (f.flags & kFieldAutoInc)) hasStampFields_ = true;
  // A shared table gets no page cache, because other programs can change its bytes at any moment.
  if (!options.shared) {
    cache_ = std::make_unique<PageCache>(file_, layout_.header.headerLen, kTablePageSize, options.cacheBytes, [this] {
      if (memo_) memo_->flush();
    });
    cache_->setLimit(dataEnd());
  }
  buffer_.assign(layout_.header.recordLen, ' ');
  goTo(1);
  // Set last, so close() flushes only a table whose opening went through to the end.
  opened_ = true;
}

// Reads the header twice: the first 32 bytes tell its full length, then the whole of it is parsed.
// An exclusive table trusts the header's record count once the file proves long enough for it; a
// shared one takes the count from the file size.
void DbfTable::readLayout() {
  uint8_t start[32];
  if (file_.readAt(0, start, sizeof start) < sizeof start) throwCorrupt(path_, "header shorter than 32 bytes");
  DbfHeader h = parseHeaderStart(start, path_);
  std::vector<uint8_t> bytes(h.headerLen);
  if (file_.readAt(0, bytes.data(), bytes.size()) < bytes.size()) throwCorrupt(path_, "header truncated");
  layout_ = parseLayout(bytes, path_);
  uint64_t size = file_.size();
  if (options_.shared) {
    // With a header of 296 bytes, records of 50 and a file of 797, (797 - 296) / 50 gives 10 and
    // the odd end-of-file byte drops out. The min() keeps the subtraction from wrapping when the
    // file is shorter than its header.
    recCount_ = static_cast<uint32_t>((size - std::min<uint64_t>(size, layout_.header.headerLen)) /
                                      layout_.header.recordLen);
  } else {
    recCount_ = layout_.header.recCount;
    if (dataEnd() > size) throwCorrupt(path_, "record count larger than the file");
  }
}

void DbfTable::openMemo() {
  bool memoFields = std::any_of(layout_.fields.begin(), layout_.fields.end(), usesMemoFile);
  if (layout_.memoKind == MemoKind::None) {
    if (memoFields) throwCorrupt(path_, "memo fields in a table without a memo file");
    return;
  }
  // A VFP table without memo fields needs no memo file, even if its header names a kind; for other
  // tables the named kind is enough to open one.
  if (!memoFields && layout_.vfp) return;
  MemoOpenOptions mo{options_.readOnly, options_.shared, options_.lockWaitMs};
  std::string memoPath = memoPathFor(path_, layout_.memoKind);
  memo_ = MemoFile::open(layout_.memoKind, memoPath, mo);
  if (journal_) memo_->attachJournal(*journal_);
  if (!options_.shared && !options_.readOnly) memo_->enableCache(options_.cacheBytes);
}

// Checks the fields, writes an empty table with its memo file, then opens it through open() like
// any other. The field checks come before the disk is touched, so a bad field list leaves existing
// files alone.
std::unique_ptr<DbfTable> DbfTable::create(const std::string& path, const std::vector<FieldSpec>& specs,
                                           const TableCreateOptions& options, const TableOpenOptions& openOptions) {
  if (specs.empty()) throw DbError(xbase::EG_CREATE, kEdbfCreateDbf, "No fields", path);
  std::vector<FieldDesc> fields;
  bool needsMemo = false;
  bool six = false;
  for (const auto& s : specs) {
    FieldDesc f = normalizeFieldSpec(s, path);
    // Names are compared after normalizeFieldSpec(), so two spellings that it turns into one name
    // count as duplicates.
    for (const auto& other : fields)
      if (other.name == f.name) throw DbError(xbase::EG_CREATE, kEdbfCreateDbf, "Duplicate field name " + f.name, path);
    needsMemo = needsMemo || usesMemoFile(f);
    six = six || (f.kind() == FieldKind::Variant && f.len >= 6);
    fields.push_back(std::move(f));
  }
  // Starts at 1 for the deletion mark in front of the fields. With the extra byte below, a sum of
  // 65534 still passes and 65535 is refused.
  uint64_t recordBytes = 1;
  for (const auto& f : fields) recordBytes += f.len;
  if (recordBytes + 1 > 0xFFFF || fields.size() > 2000)  // + a _NullFlags byte
    throw DbError(xbase::EG_CREATE, kEdbfDataWidth, "Record too long", path);
  MemoKind memoKind = MemoKind::None;
  if (needsMemo) memoKind = options.memoKind != MemoKind::None ? options.memoKind : defaultMemoKind(options.driver);
  DbfLayout layout = buildLayout(std::move(fields), memoKind);
  // The header keeps the year in one byte counted from 1900, so 2024 is stored as 124.
  auto today = xbase::civilFromJulian(xbase::todayJulian());
  layout.header.lastUpdate = {static_cast<uint8_t>(today.year - 1900), static_cast<uint8_t>(today.month),
                              static_cast<uint8_t>(today.day)};
  layout.header.codepage = options.codepageByte;
  refreshHeaderBytes(layout);

  {
    // A journal left by an earlier table of that name does not belong to the new one.
    std::remove(TableJournal::pathFor(path).c_str());
    PosixFile f;
    int err = f.create(path);
    if (err != 0)
      throw DbError(xbase::EG_CREATE, kEdbfCreateDbf, "Create error", path, osCodeFromErrno(err), kEfCanDefault | kEfCanRetry);
    std::vector<uint8_t> bytes = layout.headerBytes;
    bytes.push_back(kEofMark);
    f.writeAt(0, bytes.data(), bytes.size());
    if (memoKind != MemoKind::None)
      MemoFile::create(memoKind, memoPathFor(path, memoKind), options.memoBlockSize, six || memoKind == MemoKind::Smt);
  }
  // Whatever openOptions says, the new table is opened exclusive and writable, with the driver it
  // was created for.
  TableOpenOptions oo = openOptions;
  oo.driver = options.driver;
  oo.shared = false;
  oo.readOnly = false;
  return open(path, oo);
}

DbfTable::~DbfTable() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; callers that care call close() themselves.
  }
}

// closed_ is set before the flush, so a second call, such as the destructor's after a flush that
// threw, returns at once. The cache is dropped before the memo file because its callback uses
// memo_, and before file_, on which it was built.
void DbfTable::close() {
  if (reader_) {
    detached_ = true;  // the files are the table owner's
    return;
  }
  if (closed_) return;
  closed_ = true;
  noteStructureChange();
  if (opened_ && !options_.readOnly) flush();
  if (options_.shared) {
    for (uint32_t n : lockedRecs_) unlockRange(lockScheme_.record(n));
    if (fileLocked_) unlockRange(lockScheme_.file());
  }
  lockedRecs_.clear();
  fileLocked_ = false;
  cache_.reset();
  memo_.reset();
  file_.close();
  journal_.reset();
}

// Stamps the date only if markChanged() ran since the last stamp. A header made dirty by
// setStructuralIndexFlag() alone keeps its old date.
void DbfTable::touchDate() {
  if (!dateTouched_) return;
  dateTouched_ = false;
  auto today = xbase::civilFromJulian(xbase::todayJulian());
  layout_.header.lastUpdate = {static_cast<uint8_t>(today.year - 1900), static_cast<uint8_t>(today.month),
                               static_cast<uint8_t>(today.day)};
}

// Raising dataGeneration is what lets readers notice the change at their next refresh().
void DbfTable::markChanged() {
  ++shared_->dataGeneration;
  headerDirty_ = true;
  dateTouched_ = true;
}

void DbfTable::rereadHeaderCount() {
  uint64_t size = file_.size();
  recCount_ = static_cast<uint32_t>((size - std::min<uint64_t>(size, layout_.header.headerLen)) /
                                    layout_.header.recordLen);
}

// A shared table rewrites just the start of its header under the lock. An exclusive one compares
// with what it last wrote and skips the parts that are the same.
void DbfTable::writeHeader() {
  touchDate();  // the date of the write, as the reference stamps it
  layout_.header.recCount = recCount_;
  if (options_.shared) {
    // Other programs may have appended or moved counters: only the first 32 bytes, with the
    // count taken from the file, under the header lock.
    {
      // The count is read again inside the lock; taken earlier, it could overwrite the count of a
      // program that appended in between.
      auto headerLock = headerLockScope(kEdbfLock);
      rereadHeaderCount();
      layout_.header.recCount = recCount_;
      refreshHeaderBytes(layout_);
      file_.writeAt(0, layout_.headerBytes.data(), 32);
    }
    return;
  }
  refreshHeaderBytes(layout_);
  // The end-of-file mark follows the last record; the file is cut after it when records went
  // (pack, zap) or on the first write since open (a longer file left by a crash).
  if (!diskKnown_ || recCount_ != diskRecCount_) {
    // Going from 8 to 10 records only writes a new mark; going from 10 to 8 also cuts the file
    // behind it.
    uint8_t eof = kEofMark;
    file_.writeAt(dataEnd(), &eof, 1);
    if (!diskKnown_ || recCount_ < diskRecCount_) file_.truncate(dataEnd() + 1);
  }
  if (!diskKnown_ || layout_.headerBytes != diskHeader_)
    file_.writeAt(0, layout_.headerBytes.data(), layout_.headerBytes.size());
  // Remembered only once the writes are through; if one throws, the next call compares with the
  // older state and writes again.
  diskHeader_ = layout_.headerBytes;
  diskRecCount_ = recCount_;
  diskKnown_ = true;
}

// While locks are held the scheme stays as it is, because unlocking works out the byte ranges from
// lockScheme_ and must hit the same ones that were locked.
void DbfTable::setStructuralIndexFlag(bool on) {
  requireWritable();
  uint8_t flags = on ? (layout_.header.tableFlags | kTableFlagStructuralIndex)
                     : (layout_.header.tableFlags & ~kTableFlagStructuralIndex);
  if (flags == layout_.header.tableFlags) return;
  layout_.header.tableFlags = flags;
  headerDirty_ = true;
  // With a structural index the VFP scheme puts its locks elsewhere.
  if (lockedRecs_.empty() && !fileLocked_)
    lockScheme_ = LockScheme(lockScheme_.id(), on, layout_.header.headerLen, layout_.header.recordLen);
}

}  // namespace orva::rdd
