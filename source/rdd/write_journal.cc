#include "rdd/write_journal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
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

constexpr char kMagic[8] = {'O', 'R', 'V', 'A', 'J', 'R', 'N', '2'};
// The format before (another checksum): retired it is nothing, hot it cannot be replayed.
constexpr char kOldMagic[8] = {'O', 'R', 'V', 'A', 'J', 'R', 'N', '1'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kStateAt = 8;
constexpr size_t kRecordHead = 16;
// Growth is journaled in steps, so that appends rarely add a record.
constexpr uint64_t kGrowthSlack = 64 * 1024;
constexpr uint64_t kMaxRun = 2048;  // blocks in one record: 1 MB
// Held writes land once they take this much memory.
constexpr size_t kMaxHeldBytes = 1024 * 1024;
// The mirror of known blocks: 8 MB at most (the table's page cache takes 128 MB by default);
// only small reads fill it, not read-ahead runs.
constexpr size_t kMirrorBlocks = 16384;
constexpr size_t kMirrorReadMax = 8192;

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

// Four lanes of multiply and rotate over 8-byte words: a torn or stale record fails it, and
// summing every old image of a unit costs little next to writing it.
uint32_t checksum(const uint8_t* p, size_t n, uint64_t seed = 0) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  const auto mix = [](uint64_t h, uint64_t w) { return std::rotl((h ^ w) * k, 31); };
  uint64_t h[4] = {seed ^ n, seed + k, seed - k, ~seed};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) h[l] = mix(h[l], getLe64(p + i + 8 * l));
  for (; i + 8 <= n; i += 8) h[0] = mix(h[0], getLe64(p + i));
  if (i < n) {
    uint8_t tail[8] = {};
    std::memcpy(tail, p + i, n - i);
    h[1] = mix(h[1], getLe64(tail));
  }
  uint64_t x = h[0] ^ std::rotl(h[1], 17) ^ std::rotl(h[2], 29) ^ std::rotl(h[3], 43);
  x = (x ^ (x >> 33)) * k;
  x ^= x >> 29;
  return static_cast<uint32_t>(x ^ (x >> 32));
}

// The checksum of a record: its first 12 bytes, then the payload.
uint32_t recordChecksum(const uint8_t* record, size_t payloadLength) {
  return checksum(record + kRecordHead, payloadLength, getLe64(record) ^ (uint64_t{getLe32(record + 8)} << 17));
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  v.resize(v.size() + 4);
  putLe32(&v[v.size() - 4], x);
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
  v.resize(v.size() + 8);
  putLe64(&v[v.size() - 8], x);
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
  bool foreign = false;  // hot or unreadable in a format this server does not replay
  std::string batch;  // the batch file of a unit over several tables
  std::map<uint32_t, File> files;
};

// ownSeq: the unit of this journal object being rolled back, hot even when its retirement
// reached the file before a later step failed.
JournalImage readImage(const PosixFile& f, uint64_t ownSeq) {
  JournalImage image;
  const uint64_t size = f.size();
  if (size < kHeaderSize) return image;
  std::vector<uint8_t> bytes(size);
  f.readExact(0, bytes.data(), bytes.size());
  if (std::memcmp(bytes.data(), kMagic, 8) != 0) {
    image.hot = image.foreign = std::memcmp(bytes.data(), kOldMagic, 8) != 0 || get32(&bytes[kStateAt]) != 0;
    return image;
  }
  image.hot = get32(&bytes[kStateAt]) == 1 || (ownSeq != 0 && get64(&bytes[16]) == ownSeq);
  if (!image.hot) return image;
  const uint32_t seq = static_cast<uint32_t>(get64(&bytes[16]));
  for (size_t at = kHeaderSize; at + kRecordHead <= size;) {
    const uint8_t* r = &bytes[at];
    const uint32_t type = get32(r), len = get32(r + 8);
    if (get32(r + 4) != seq || len > size - at - kRecordHead) break;
    const uint8_t* p = r + kRecordHead;
    if (recordChecksum(r, len) != get32(r + 12) || len < 4) break;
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
// Sets the journal open in `f` aside, with a warning saying why.
JournalRecovery setAside(PosixFile& f, const std::string& why) {
  const std::string aside = f.path() + ".stale-" + std::to_string(std::time(nullptr));
  if (std::rename(f.path().c_str(), aside.c_str()) != 0)
    throw journalError(f.path(), "Cannot set the stale journal aside", errno);
  warn("journal " + f.path() + " not rolled back (" + why + "), set aside as " + aside);
  return JournalRecovery::SetAside;
}

JournalRecovery replay(PosixFile& f, uint64_t ownSeq = 0) {
  const JournalImage image = readImage(f, ownSeq);
  if (!image.hot) return JournalRecovery::None;
  if (image.foreign) return setAside(f, "a journal of another format; the files may hold a part of a change");
  if (!image.batch.empty() && batchCommitted(image.batch, f.path())) {
    retire(f);
    return JournalRecovery::None;
  }
  for (const auto& [id, file] : image.files) {
    const std::string why = staleReason(file);
    if (!why.empty()) return setAside(f, why + "; another program changed the files");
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
  if (f.readAt(0, h, sizeof h) != sizeof h) return false;
  if (std::memcmp(h, kMagic, 8) == 0) return get32(h + kStateAt) == 1;
  return std::memcmp(h, kOldMagic, 8) != 0 || get32(h + kStateAt) != 0;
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
    : tablePath_(std::move(tablePath)), path_(pathFor(tablePath_)), durable_(durable), mirror_(kMirrorBlocks) {}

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
  t.size = t.landedSize = static_cast<uint64_t>(st.st_size);
  t.heldEnd = 0;
  {
    std::lock_guard<std::mutex> lock(mirrorMutex_);
    mirror_.clear();
  }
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
  const std::vector<uint8_t> header = headerBytes(1, seq_);
  pending_.assign(header.begin(), header.end());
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
  const size_t at = startRecord('F');
  put32(pending_, id);
  put64(pending_, t.unitSize);
  put64(pending_, t.dev);
  put64(pending_, t.ino);
  pending_.insert(pending_.end(), t.path.begin(), t.path.end());
  endRecord(at);
  markSizes(id, t);
}

void TableJournal::markSizes(uint32_t id, Tracked& t) {
  const size_t at = startRecord('X');
  put32(pending_, id);
  put64(pending_, t.minSize);
  put64(pending_, t.maxSize);
  endRecord(at);
}

void TableJournal::saveBlocks(const PosixFile& file, uint32_t id, Tracked& t, uint64_t from, uint64_t to) {
  to = std::min(to, t.unitSize);
  // Runs of blocks not yet saved go to the journal as one record each.
  for (uint64_t b = from / kBlockSize; b * kBlockSize < to;) {
    if (t.blocks.find(b) != FlatIndex::kNone) {
      ++b;
      continue;
    }
    const uint64_t first = b;
    // A zap or pack saves the whole file: in pieces, never all of it in memory.
    while (b * kBlockSize < to && b - first < kMaxRun && t.blocks.insert(b, 0)) ++b;
    const uint64_t start = first * kBlockSize, stop = std::min(b * kBlockSize, t.unitSize);
    const size_t at = startRecord('B');
    put32(pending_, id);
    put64(pending_, start);
    const size_t bytesAt = pending_.size();
    pending_.resize(bytesAt + (stop - start));
    // Known blocks are copied; each run of unknown ones is read in one call.
    std::unique_lock<std::mutex> lock(mirrorMutex_);
    for (uint64_t k = first; k < b;) {
      const uint64_t kStart = k * kBlockSize;
      if (const uint8_t* known = mirror_.find(id, k)) {
        std::memcpy(&pending_[bytesAt + (kStart - start)], known, std::min(kBlockSize, stop - kStart));
        ++k;
        continue;
      }
      uint64_t e = k + 1;
      while (e < b && mirror_.find(id, e) == nullptr) ++e;
      const uint64_t eStop = std::min(e * kBlockSize, stop);
      lock.unlock();  // the read fills the mirror
      file.readExact(kStart, &pending_[bytesAt + (kStart - start)], eStop - kStart);
      lock.lock();
      k = e;
    }
    lock.unlock();
    endRecord(at);
    if (pending_.size() >= kMaxRun * kBlockSize) writePending();
  }
}

void TableJournal::journalWrite(const PosixFile& file, uint32_t id, Tracked& t, uint64_t offset, size_t n) {
  touch(id, t);
  saveBlocks(file, id, t, offset, offset + n);
  if (offset + n > t.maxSize) {
    t.maxSize = offset + n + kGrowthSlack;
    markSizes(id, t);
  }
  t.size = std::max(t.size, offset + n);
}

void TableJournal::land(PosixFile& file, uint32_t id, uint64_t offset, const uint8_t* data, size_t n) {
  Tracked& t = files_[id];
  std::lock_guard<std::mutex> lock(mirrorMutex_);
  try {
    file.writeUnhooked(offset, data, n);
  } catch (...) {
    mirror_.clear();  // the file's bytes there are unknown now
    throw;
  }
  mirror_.written(id, offset, data, n, t.landedSize);
  t.landedSize = std::max(t.landedSize, offset + n);
}

void TableJournal::write(PosixFile& file, uint32_t id, uint64_t offset, const void* data, size_t n) {
  Tracked& t = tracked(file, id);
  if (discarding_) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (depth_ == 0 || landing_) {
    journalWrite(file, id, t, offset, n);
    writePending();
    land(file, id, offset, bytes, n);
    return;
  }
  if (!active_) begin();
  // A write that continues the one before it joins it: one call lands both.
  if (!held_.empty() && held_.back().file == &file && held_.back().offset + held_.back().n == offset) {
    held_.back().n += n;
  } else {
    held_.push_back({&file, id, offset, heldBytes_.size(), n});
  }
  heldBytes_.insert(heldBytes_.end(), bytes, bytes + n);
  t.heldEnd = std::max(t.heldEnd, offset + n);
  if (heldBytes_.size() >= kMaxHeldBytes) settle();
}

void TableJournal::dropHeld() {
  held_.clear();
  heldBytes_.clear();
  for (Tracked& t : files_) t.heldEnd = 0;
}

void TableJournal::settle() {
  if (held_.empty() || landing_) return;
  landing_ = true;
  try {
    // The old images of every held write reach the journal before the first new byte lands.
    for (const Held& h : held_) journalWrite(*h.file, h.id, files_[h.id], h.offset, h.n);
    writePending();
    for (const Held& h : held_) land(*h.file, h.id, h.offset, &heldBytes_[h.at], h.n);
  } catch (...) {
    // What did not land is lost: the unit can only be rolled back now.
    landing_ = false;
    failed_ = true;
    dropHeld();
    throw;
  }
  landing_ = false;
  dropHeld();
}

void TableJournal::beforeClose() noexcept {
  try {
    settle();
  } catch (...) {
    // settle() failed the unit: it rolls back when it ends.
  }
}

void TableJournal::afterRead(uint32_t id, uint64_t offset, const void* data, size_t n) {
  if (n > kMirrorReadMax) return;
  // Reader cursors read on several threads: one that finds the mirror busy leaves it be.
  std::unique_lock<std::mutex> lock(mirrorMutex_, std::try_to_lock);
  if (lock.owns_lock()) mirror_.read(id, offset, static_cast<const uint8_t*>(data), n);
}

void TableJournal::resize(PosixFile& file, uint32_t id, uint64_t newSize) {
  Tracked& t = tracked(file, id);
  if (discarding_) return;
  settle();
  touch(id, t);
  saveBlocks(file, id, t, newSize, t.unitSize);
  if (newSize < t.minSize || newSize > t.maxSize) {
    t.minSize = std::min(t.minSize, newSize);
    t.maxSize = std::max(t.maxSize, newSize + kGrowthSlack);
    markSizes(id, t);
  }
  writePending();
  t.size = newSize;
  std::lock_guard<std::mutex> lock(mirrorMutex_);
  try {
    file.truncateUnhooked(newSize);
  } catch (...) {
    mirror_.clear();
    throw;
  }
  mirror_.resized(id, newSize);
  t.landedSize = newSize;
}

void TableJournal::joinBatch(const std::string& batchPath) {
  if (!active_) return;
  settle();
  const size_t at = startRecord('M');
  put32(pending_, 0);
  pending_.insert(pending_.end(), batchPath.begin(), batchPath.end());
  endRecord(at);
  writePending();
}

size_t TableJournal::startRecord(char type) {
  const size_t at = pending_.size();
  put32(pending_, static_cast<uint8_t>(type));
  put32(pending_, static_cast<uint32_t>(seq_));
  put64(pending_, 0);  // length and checksum, once the payload is there
  return at;
}

void TableJournal::endRecord(size_t at) {
  const size_t length = pending_.size() - at - kRecordHead;
  putLe32(&pending_[at + 8], static_cast<uint32_t>(length));
  putLe32(&pending_[at + 12], recordChecksum(&pending_[at], length));
  end_ += kRecordHead + length;
}

void TableJournal::commit() {
  try {
    settle();
    pending_.clear();
    const std::vector<uint8_t> h = headerBytes(0, seq_);
    file_.writeAt(kStateAt, &h[kStateAt], 4);
    if (durable_) file_.sync();
  } catch (...) {
    // A unit that reports a failure leaves nothing: not even when only its retirement failed.
    failed_ = false;
    rollback();
    throw;
  }
  active_ = false;
  for (Tracked& t : files_) {
    t.inUnit = false;
    t.blocks.clear();
  }
}

void TableJournal::rollback() {
  rolledBack_ = true;
  dropHeld();
  {
    std::lock_guard<std::mutex> lock(mirrorMutex_);
    mirror_.clear();
  }
  if (!std::exchange(active_, false)) return;
  if (replay(file_, seq_) == JournalRecovery::RolledBack) warn("journal " + path_ + ": a failed change was rolled back");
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
