#include "rdd/write_journal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'A', 'J', 'R', 'N', '1'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kStateAt = 8;
constexpr size_t kRecordHead = 16;
// Growth is journaled in steps, so that appends rarely add a record.
constexpr uint64_t kGrowthSlack = 64 * 1024;
constexpr uint64_t kMaxRun = 2048;  // blocks in one record: 1 MB

std::mutex sinkMutex;
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

void warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (sink()) {
    sink()(text);
  } else {
    std::fprintf(stderr, "WARNING! %s\n", text.c_str());
  }
}

uint32_t checksum(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return getLe32(p); }
uint64_t get64(const uint8_t* p) { return getLe64(p); }

std::vector<uint8_t> headerBytes(uint32_t state, uint64_t seq) {
  std::vector<uint8_t> h(kMagic, kMagic + 8);
  put32(h, state);
  put32(h, 0);
  put64(h, seq);
  h.resize(kHeaderSize, 0);
  return h;
}

DbError journalError(const std::string& path, const std::string& what, int err = 0) {
  return DbError(xbase::EG_WRITE, kEdbfWrite, what, path, err != 0 ? osCodeFromErrno(err) : 0);
}

// What a journal file says about one unit.
struct JournalImage {
  struct File {
    std::string path;
    uint64_t unitSize = 0, minSize = 0, maxSize = 0, dev = 0, ino = 0;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks;  // offset, old bytes
  };
  bool hot = false;
  std::string batch;  // the batch file of a unit over several tables
  std::map<uint32_t, File> files;
};

JournalImage readImage(const PosixFile& f) {
  JournalImage image;
  const uint64_t size = f.size();
  if (size < kHeaderSize) return image;
  std::vector<uint8_t> bytes(size);
  f.readExact(0, bytes.data(), bytes.size());
  if (std::memcmp(bytes.data(), kMagic, 8) != 0) throwCorrupt(f.path(), "not a journal");
  image.hot = get32(&bytes[kStateAt]) == 1;
  if (!image.hot) return image;
  const uint32_t seq = static_cast<uint32_t>(get64(&bytes[16]));
  for (size_t at = kHeaderSize; at + kRecordHead <= size;) {
    const uint8_t* r = &bytes[at];
    const uint32_t type = get32(r), len = get32(r + 8);
    if (get32(r + 4) != seq || len > size - at - kRecordHead) break;
    const uint8_t* p = r + kRecordHead;
    if (checksum(p, len, checksum(r, 12)) != get32(r + 12) || len < 4) break;
    at += kRecordHead + len;
    if (type == 'M') {
      image.batch.assign(reinterpret_cast<const char*>(p + 4), len - 4);
      continue;
    }
    JournalImage::File& file = image.files[get32(p)];
    if (type == 'F' && len >= 36) {
      file.unitSize = get64(p + 4);
      file.dev = get64(p + 12);
      file.ino = get64(p + 20);
      file.minSize = file.maxSize = file.unitSize;
      file.path.assign(reinterpret_cast<const char*>(p + 28), len - 28);
    } else if (type == 'X' && len == 20) {
      file.minSize = get64(p + 4);
      file.maxSize = get64(p + 12);
    } else if (type == 'B' && len >= 12) {
      file.blocks.emplace_back(get64(p + 4), std::vector<uint8_t>(p + 12, p + len));
    } else {
      break;
    }
  }
  return image;
}

// Why a file may not be replayed (empty: it may).
std::string staleReason(const JournalImage::File& f) {
  if (f.path.empty()) return "a file without its name record";
  struct stat st{};
  if (::stat(f.path.c_str(), &st) != 0) return f.path + " is missing";
  if (static_cast<uint64_t>(st.st_dev) != f.dev || static_cast<uint64_t>(st.st_ino) != f.ino)
    return f.path + " was replaced";
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < f.minSize || size > f.maxSize) return f.path + " has a size the unit never gave it";
  return {};
}

void restore(const JournalImage::File& f) {
  PosixFile out;
  if (int err = out.open(f.path, false); err != 0) throw journalError(f.path, "Cannot roll back", err);
  for (const auto& [offset, old] : f.blocks) out.writeAt(offset, old.data(), old.size());
  if (out.size() != f.unitSize) out.truncate(f.unitSize);
  out.sync();
}

void retire(PosixFile& f) {
  const std::vector<uint8_t> h = headerBytes(0, 0);
  f.writeAt(kStateAt, &h[kStateAt], 4);
  f.sync();
}

constexpr char kBatchMagic[8] = {'O', 'R', 'V', 'A', 'B', 'A', 'T', '1'};

// Whether the batch file exists whole and names the journal: the batch committed.
bool batchCommitted(const std::string& batchPath, const std::string& journalPath) {
  PosixFile b;
  if (b.open(batchPath, true) != 0) return false;
  std::string text(b.size(), '\0');
  b.readExact(0, text.data(), text.size());
  return text.compare(0, 8, kBatchMagic, 8) == 0 && text.find("\n" + journalPath + "\n") != std::string::npos;
}

// Replays (or sets aside) the journal open in `f`; the caller holds it locked.
JournalRecovery replay(PosixFile& f) {
  const JournalImage image = readImage(f);
  if (!image.hot) return JournalRecovery::None;
  if (!image.batch.empty() && batchCommitted(image.batch, f.path())) {
    retire(f);
    return JournalRecovery::None;
  }
  for (const auto& [id, file] : image.files) {
    const std::string why = staleReason(file);
    if (why.empty()) continue;
    const std::string aside = f.path() + ".stale-" + std::to_string(std::time(nullptr));
    if (std::rename(f.path().c_str(), aside.c_str()) != 0)
      throw journalError(f.path(), "Cannot set the stale journal aside", errno);
    warn("journal " + f.path() + " not rolled back (" + why + "; another program changed the files), set aside as " +
         aside);
    return JournalRecovery::SetAside;
  }
  for (const auto& [id, file] : image.files) restore(file);
  retire(f);
  return JournalRecovery::RolledBack;
}

}  // namespace

void setJournalWarningSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  sink() = std::move(s);
}

bool TableJournal::hot(const std::string& tablePath) {
  PosixFile f;
  if (f.open(pathFor(tablePath), true) != 0) return false;
  uint8_t h[kHeaderSize];
  return f.readAt(0, h, sizeof h) == sizeof h && std::memcmp(h, kMagic, 8) == 0 && get32(h + kStateAt) == 1;
}

JournalRecovery TableJournal::recover(const std::string& tablePath) {
  const std::string path = pathFor(tablePath);
  PosixFile f;
  if (int err = f.open(path, false); err != 0) {
    if (err == ENOENT) return JournalRecovery::None;
    throw journalError(path, "Cannot open the journal", err);
  }
  // Two programs opening the table shared must not replay it both.
  if (!f.tryShareLock(true)) throw DbError(xbase::EG_OPEN, kEdbfOpenDbf, "Open error", path, kOsSharingViolation);
  const JournalRecovery r = replay(f);
  if (r == JournalRecovery::RolledBack) warn("journal " + path + " of an unfinished unit rolled back");
  if (r != JournalRecovery::SetAside) ::unlink(path.c_str());
  return r;
}

TableJournal::TableJournal(std::string tablePath, bool durable)
    : tablePath_(std::move(tablePath)), path_(pathFor(tablePath_)), durable_(durable) {}

TableJournal::~TableJournal() {
  // A unit still open here was never committed: its files keep the journal (hot) for the
  // next open. A retired journal is removed.
  if (file_.path().empty() || active_ || rolledBack_) return;
  file_.close();
  ::unlink(path_.c_str());
}

void TableJournal::attach(PosixFile& file) {
  uint32_t id = 0;
  while (id < files_.size() && files_[id].path != file.path()) ++id;
  if (id == files_.size()) {
    char* real = ::realpath(file.path().c_str(), nullptr);
    Tracked t;
    t.path = real != nullptr ? real : file.path();
    std::free(real);
    files_.push_back(std::move(t));
  }
  // While it is attached the file is held open and changed only through this journal: its
  // identity and size stay as read here (a file opened again may have been rewritten).
  Tracked& t = files_[id];
  struct stat st{};
  if (::stat(t.path.c_str(), &st) != 0) throw journalError(t.path, "Cannot read the file's identity", errno);
  t.dev = static_cast<uint64_t>(st.st_dev);
  t.ino = static_cast<uint64_t>(st.st_ino);
  t.size = static_cast<uint64_t>(st.st_size);
  file.setWriteHook(shared_from_this(), id);
}

void TableJournal::leave(bool commit) {
  if (depth_ > 0) --depth_;
  if (!commit) failed_ = true;
  if (depth_ > 0) return;
  const bool failed = std::exchange(failed_, false);
  if (failed) {
    // Whatever reached the files goes; what the failed unit left in memory is stale either way.
    rollback();
  } else if (active_) {
    this->commit();
  }
}

TableJournal::Tracked& TableJournal::tracked(const PosixFile& file, uint32_t id) {
  if (rolledBack_ && !discarding_)
    throw DbError(xbase::EG_WRITE, kEdbfWrite, "The table must be opened again after a rolled back change", file.path());
  return files_.at(id);
}

void TableJournal::begin() {
  if (file_.path().empty()) {
    if (int err = file_.open(path_, false); err == ENOENT) {
      err = file_.create(path_);
      if (err != 0) throw journalError(path_, "Cannot create the journal", err);
    } else if (err != 0) {
      throw journalError(path_, "Cannot open the journal", err);
    }
  }
  ++seq_;
  // The header goes out with the unit's first records, in one write.
  pending_ = headerBytes(1, seq_);
  pendingAt_ = 0;
  end_ = kHeaderSize;
  active_ = true;
}

void TableJournal::writePending() {
  if (pending_.empty()) return;
  file_.writeAt(pendingAt_, pending_.data(), pending_.size());
  pending_.clear();
  pendingAt_ = end_;
  if (durable_) file_.sync();
}

void TableJournal::touch(uint32_t id, Tracked& t) {
  if (!active_) begin();
  if (t.inUnit) return;
  t.inUnit = true;
  t.unitSize = t.size;
  t.minSize = t.unitSize;
  t.maxSize = t.unitSize + kGrowthSlack;
  t.blocks.clear();
  std::vector<uint8_t> p;
  put32(p, id);
  put64(p, t.unitSize);
  put64(p, t.dev);
  put64(p, t.ino);
  p.insert(p.end(), t.path.begin(), t.path.end());
  append('F', p);
  markSizes(id, t);
}

void TableJournal::markSizes(uint32_t id, Tracked& t) {
  std::vector<uint8_t> p;
  put32(p, id);
  put64(p, t.minSize);
  put64(p, t.maxSize);
  append('X', p);
}

void TableJournal::saveBlocks(const PosixFile& file, uint32_t id, Tracked& t, uint64_t from, uint64_t to) {
  to = std::min(to, t.unitSize);
  // Runs of blocks not yet saved go to the journal as one record each.
  for (uint64_t b = from / kBlockSize; b * kBlockSize < to;) {
    if (t.blocks.count(b) != 0) {
      ++b;
      continue;
    }
    const uint64_t first = b;
    // A zap or pack saves the whole file: in pieces, never all of it in memory.
    while (b * kBlockSize < to && b - first < kMaxRun && t.blocks.insert(b).second) ++b;
    const uint64_t start = first * kBlockSize, stop = std::min(b * kBlockSize, t.unitSize);
    std::vector<uint8_t> p;
    put32(p, id);
    put64(p, start);
    p.resize(12 + (stop - start));
    file.readExact(start, p.data() + 12, stop - start);
    append('B', p);
    if (pending_.size() >= kMaxRun * kBlockSize) writePending();
  }
}

bool TableJournal::beforeWrite(const PosixFile& file, uint32_t id, uint64_t offset, size_t n) {
  Tracked& t = tracked(file, id);
  if (discarding_) return false;
  touch(id, t);
  saveBlocks(file, id, t, offset, offset + n);
  if (offset + n > t.maxSize) {
    t.maxSize = offset + n + kGrowthSlack;
    markSizes(id, t);
  }
  writePending();
  t.size = std::max(t.size, offset + n);
  return true;
}

bool TableJournal::beforeResize(const PosixFile& file, uint32_t id, uint64_t newSize) {
  Tracked& t = tracked(file, id);
  if (discarding_) return false;
  touch(id, t);
  saveBlocks(file, id, t, newSize, t.unitSize);
  if (newSize < t.minSize || newSize > t.maxSize) {
    t.minSize = std::min(t.minSize, newSize);
    t.maxSize = std::max(t.maxSize, newSize + kGrowthSlack);
    markSizes(id, t);
  }
  writePending();
  t.size = newSize;
  return true;
}

void TableJournal::joinBatch(const std::string& batchPath) {
  if (!active_) return;
  std::vector<uint8_t> p;
  put32(p, 0);
  p.insert(p.end(), batchPath.begin(), batchPath.end());
  append('M', p);
  writePending();
}

void TableJournal::append(char type, const std::vector<uint8_t>& payload) {
  const size_t at = pending_.size();
  put32(pending_, static_cast<uint8_t>(type));
  put32(pending_, static_cast<uint32_t>(seq_));
  put32(pending_, static_cast<uint32_t>(payload.size()));
  put32(pending_, checksum(payload.data(), payload.size(), checksum(&pending_[at], 12)));
  pending_.insert(pending_.end(), payload.begin(), payload.end());
  end_ += kRecordHead + payload.size();
}

void TableJournal::commit() {
  pending_.clear();
  const std::vector<uint8_t> h = headerBytes(0, seq_);
  file_.writeAt(kStateAt, &h[kStateAt], 4);
  if (durable_) file_.sync();
  active_ = false;
  for (Tracked& t : files_) {
    t.inUnit = false;
    t.blocks.clear();
  }
}

void TableJournal::rollback() {
  rolledBack_ = true;
  if (!std::exchange(active_, false)) return;
  if (replay(file_) == JournalRecovery::RolledBack) warn("journal " + path_ + ": a failed change was rolled back");
}

WriteBatch::WriteBatch(std::vector<std::shared_ptr<TableJournal>> journals) {
  for (auto& j : journals) {
    if (!j || std::find(journals_.begin(), journals_.end(), j) != journals_.end()) continue;
    j->enter();
    journals_.push_back(std::move(j));
  }
}

WriteBatch::~WriteBatch() {
  try {
    rollback();
  } catch (...) {
    // The journals stay hot: the next open rolls them back.
  }
}

void WriteBatch::commit() {
  if (done_) return;
  size_t writing = 0;
  bool durable = false;
  for (const auto& j : journals_) {
    writing += j->active() ? 1 : 0;
    durable = durable || j->durable();
  }
  std::string batchPath;
  if (writing > 1) {
    static std::atomic<uint64_t> counter{0};
    batchPath = journals_.front()->path() + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".ojb";
    for (const auto& j : journals_) j->joinBatch(batchPath);
    std::string text(kBatchMagic, 8);
    text += "\n";
    for (const auto& j : journals_) text += j->path() + "\n";
    // Written under another name and renamed: the batch file exists whole or not at all.
    const std::string part = batchPath + ".part";
    PosixFile b;
    if (int err = b.create(part); err != 0) throw journalError(part, "Cannot create the batch file", err);
    b.writeAt(0, text.data(), text.size());
    if (durable) b.sync();
    b.close();
    if (std::rename(part.c_str(), batchPath.c_str()) != 0) throw journalError(batchPath, "Cannot commit the batch", errno);
  }
  // Committed: a journal that cannot be retired now is retired by the next open.
  done_ = true;
  std::exception_ptr failure;
  for (const auto& j : journals_) {
    try {
      j->leave(true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!batchPath.empty() && !failure) ::unlink(batchPath.c_str());
  if (failure) std::rethrow_exception(failure);
}

void WriteBatch::rollback() {
  if (done_) return;
  done_ = true;
  for (const auto& j : journals_) j->leave(false);
}

}  // namespace orva::rdd
