/*
 * Runs one index file as a cached B-tree: opening, locking, page cache, free list, checking and
 * bulk building. Pages are reached through page() for reading and writablePage() for changing;
 * changed ones wait in dirtyRefs_ until writeDirtyPages() stores them, after which writeHeader()
 * raises the change counter. Tree access belongs inside read or write brackets, which nest by
 * depth counters and hold the file lock in shared use. load() bypasses the cache and writes a new
 * tree straight to the file. NtxBag wraps a single tag and replaces it whole in addTag().
 */
#include "rdd/ntx_tag.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/ascii.h"
#include "rdd/db_error.h"
#include "rdd/write_journal.h"
#include "rdd/order_key.h"

namespace orva::rdd {

namespace {

constexpr int kMaxDepth = 64;  // far beyond any real tree: a deeper walk follows a loop

[[noreturn]] void openError(const std::string& path, int err, int subCode) {
  throw DbError(subCode == kEdbfCreateIndex ? xbase::EG_CREATE : xbase::EG_OPEN, subCode,
                subCode == kEdbfCreateIndex ? "Create error" : "Open error", path, osCodeFromErrno(err));
}

std::string upperStem(const std::string& path) {
  return asciiUpper(std::filesystem::path(path).stem().string());
}

}  // namespace

NtxTag::~NtxTag() {
  try {
    close();
  } catch (const DbError&) {
    // Errors on the destructor's close are dropped; close() reports them.
  }
}

std::unique_ptr<NtxTag> NtxTag::open(const std::string& path, const BagOpenOptions& options) {
  std::unique_ptr<NtxTag> t(new NtxTag());
  t->path_ = path;
  t->options_ = options;
  t->codepage_ = options.codepage ? options.codepage : &xbase::codepageEN();
  if (int err = t->file_.open(path, options.readOnly)) openError(path, err, kEdbfOpenIndex);
  if (!t->file_.tryShareLock(!options.shared))
    throw DbError(xbase::EG_OPEN, kEdbfOpenIndex, "Open error", path, kOsSharingViolation);
  if (options.journal && !options.readOnly && !options.shared) options.journal->attach(t->file_);
  {
    auto reading = readScope(*t);
    t->readHeader();
  }
  if (t->facts_.name.empty()) t->facts_.name = upperStem(path);
  return t;
}

std::unique_ptr<NtxTag> NtxTag::create(const std::string& path, const TagFacts& facts, const BagOpenOptions& options) {
  if (facts.keyLength == 0 || facts.keyLength > kNtxMaxKeyLength)
    throw DbError(xbase::EG_CREATE, 1054, "Invalid key length", path);
  // The header fields are 256 bytes including a closing zero; the encoder would cut a longer
  // expression short.
  if (facts.keyExpr.size() > 255 || facts.forExpr.size() > 255)
    throw DbError(xbase::EG_CREATE, kEdbfCreateIndex, "Expression too long for an NTX header", path);
  std::unique_ptr<NtxTag> t(new NtxTag());
  t->path_ = path;
  t->options_ = options;
  t->options_.readOnly = false;
  t->codepage_ = options.codepage ? options.codepage : &xbase::codepageEN();
  if (int err = t->file_.create(path)) openError(path, err, kEdbfCreateIndex);
  if (!t->file_.tryShareLock(!options.shared))
    throw DbError(xbase::EG_CREATE, kEdbfCreateIndex, "Create error", path, kOsSharingViolation);
  NtxHeader& h = t->header_;
  h.signature = static_cast<uint16_t>(kNtxFlagDefault | (facts.forExpr.empty() ? 0 : kNtxFlagFor) |
                                      (facts.partial ? kNtxFlagPartial : 0) | (facts.custom ? kNtxFlagCustom : 0));
  h.keyLength = facts.keyLength;
  h.itemSize = static_cast<uint16_t>(facts.keyLength + 8);
  h.keyDecimals = facts.keyDecimals;
  h.maxKeys = ntxMaxKeys(facts.keyLength);
  h.halfKeys = static_cast<uint16_t>(h.maxKeys / 2);
  h.keyExpr = facts.keyExpr;
  h.forExpr = facts.forExpr;
  h.unique = facts.unique;
  h.descending = facts.descending;
  h.custom = facts.custom;
  // Only 11 characters fit beside the closing zero; facts_ keeps the full name until the file is
  // opened again.
  h.tagName = facts.name.substr(0, 11);
  t->facts_ = facts;
  t->creating_ = true;  // the file has no header to read yet
  t->beginWrite();
  t->creating_ = false;
  t->fileEnd_ = kNtxPageSize;
  h.root = h.pageRef(t->allocPage());
  t->writablePage(h.root).child.assign(1, 0);
  t->headerDirty_ = true;
  t->endWrite();
  t->flush();
  return t;
}

void NtxTag::initSpec() {
  facts_.name = header_.tagName;
  facts_.keyExpr = header_.keyExpr;
  facts_.forExpr = header_.forExpr;
  facts_.keyLength = header_.keyLength;
  facts_.keyDecimals = header_.keyDecimals;
  facts_.unique = header_.unique;
  facts_.descending = header_.descending;
  facts_.custom = header_.custom;
  facts_.partial = header_.signature & kNtxFlagPartial;
}

void NtxTag::readHeader() {
  uint8_t buf[kNtxPageSize];
  uint64_t size = file_.size();
  if (size < kNtxPageSize) throwCorrupt(path_, "NTX file shorter than its header");
  file_.readExact(0, buf, kNtxPageSize);
  NtxHeader h = decodeNtxHeader(buf, path_);
  uint64_t rootOffset = h.pageOffset(h.root);
  if (rootOffset < kNtxPageSize || rootOffset % kNtxPageSize != 0 || rootOffset + kNtxPageSize > size)
    throwCorrupt(path_, "NTX root page");
  bool changed = h.version != header_.version || h.root != header_.root || h.freeHead != header_.freeHead ||
                 h.keyLength != header_.keyLength;
  // Must be taken before header_ is replaced. Later readings leave facts_ alone, so a type given
  // by setKeyType() survives them.
  bool first = header_.keyLength == 0;
  header_ = h;
  // Rounded down to whole pages: a size of 3500 gives 3072, and the next new page overwrites the
  // partial tail.
  fileEnd_ = size / kNtxPageSize * kNtxPageSize;
  if (changed) dropCache();
  if (first) {
    initSpec();
    // The key type is not stored: a numeric key has decimals or digits, the rest is told by
    // the order layer from the key expression's value (setKeyType).
    facts_.keyType = 'C';
  }
}

// The counter is raised first, so that the stored header differs from the one other users have
// read and they drop their cached pages.
void NtxTag::writeHeader() {
  uint8_t buf[kNtxPageSize];
  ++header_.version;
  encodeNtxHeader(header_, buf);
  file_.writeAt(0, buf, kNtxPageSize);
  headerDirty_ = false;
}

// Changes flags in the header only; no page is rewritten, so stored keys keep their places. A
// turned direction raises generation_, which also outdates the cached subtree counts.
void NtxTag::setFlags(bool descending, bool unique, bool custom) {
  requireWritable();
  beginWrite();
  if (descending != header_.descending) ++generation_;
  header_.descending = facts_.descending = descending;
  header_.unique = facts_.unique = unique;
  header_.custom = facts_.custom = custom;
  // The custom flag is stored twice and the decoder accepts either place, so the signature bit
  // must be cleared along with the byte.
  header_.signature = static_cast<uint16_t>((header_.signature & ~kNtxFlagCustom) | (custom ? kNtxFlagCustom : 0));
  headerDirty_ = true;
  endWrite();
}

// The sign is turned for a descending index, so that a negative result means stored lies earlier
// in the tree in both directions.
int NtxTag::compare(std::string_view stored, std::string_view probe) const {
  int r = compareTextKeys(stored, probe, facts_.keyType, *codepage_);
  return header_.descending ? -r : r;
}

bool NtxTag::bytewise() const { return facts_.keyType != 'C' || codepage_->binarySort(); }

bool NtxTag::makeKey(const xbase::Value& v, bool probe, std::string& out) const {
  if (!textKey(v, facts_.keyType, facts_.keyLength, facts_.keyDecimals, probe, out)) return false;
  // A probe may be shorter than a full key, to search by its beginning; a key to be stored must
  // fill keyLength exactly, since pages hold fixed-size keys.
  if (!probe && out.size() != facts_.keyLength) return false;
  return true;
}

xbase::Value NtxTag::keyValue(std::string_view key) const { return keyValueOf(key, facts_.keyType, facts_.keyDecimals); }

void NtxTag::requireWritable() const {
  if (options_.readOnly) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Write to a read-only index", path_);
}

// Looks in recent_, then pages_, then the file. The reference stays valid until the cache is
// emptied, because map entries do not move when others are added.
const NtxPage& NtxTag::page(uint32_t ref) {
  // The shift brings the page number into play: byte offsets are multiples of 1024, so their low
  // six bits are zero and they would all share slot 0. Offset 3072 gives 3072 ^ 3 = 3075, which is
  // slot 3.
  auto& recent = recent_[(ref ^ (ref >> 10)) % recent_.size()];
  {
    std::lock_guard lock(pagesMu_);
    if (recent.second != nullptr && recent.first == ref) return *recent.second;
    auto it = pages_.find(ref);
    if (it != pages_.end()) {
      recent = {ref, &it->second.page};
      return it->second.page;
    }
  }
  // Read and decoded outside the lock: another reader may load the same page meanwhile.
  uint64_t offset = header_.pageOffset(ref);
  if (offset < kNtxPageSize || offset % kNtxPageSize != 0 || offset + kNtxPageSize > fileEnd_)
    throwCorrupt(path_, "index page link beyond the file");
  uint8_t buf[kNtxPageSize];
  file_.readExact(offset, buf, kNtxPageSize);
  NtxPage decoded = decodeNtxPage(buf, header_, path_);
  std::lock_guard lock(pagesMu_);
  // If another reader stored the page first, its copy is kept and this one discarded, since
  // references to that entry may already be in use.
  auto [it, fresh] = pages_.try_emplace(ref);
  if (fresh) {
    it->second.page = std::move(decoded);
    // Trimming here would pull pages from under running reads; the flag leaves it to the last
    // endRead().
    if (pages_.size() > options_.cachedPages) trimWanted_.store(true, std::memory_order_relaxed);
  }
  recent = {ref, &it->second.page};
  return it->second.page;
}

NtxPage& NtxTag::writablePage(uint32_t ref) {
  // Loads the page if needed; otherwise the lookup below would create an empty entry. The caller
  // must be inside a write bracket, as no lock is held from here on.
  page(ref);
  CachedPage& c = pages_[ref];
  markDirty(ref, c);
  return c.page;
}

// Returns an empty leaf, already marked dirty, from the free list or else from the end of the
// file. The file itself grows only when the page is written.
uint32_t NtxTag::allocPage() {
  uint32_t ref = 0;
  if (header_.freeHead != 0) {
    ref = header_.freeHead;
    uint64_t offset = header_.pageOffset(ref);
    uint32_t next = 0;
    if (offset >= kNtxPageSize && offset + kNtxPageSize <= fileEnd_ && offset % kNtxPageSize == 0) {
      // A page freed since the last write has its current link only in memory.
      auto it = pages_.find(ref);
      if (it != pages_.end()) {
        next = it->second.page.child.empty() ? 0 : it->second.page.child[0];
      } else {
        uint8_t buf[kNtxPageSize];
        file_.readExact(offset, buf, kNtxPageSize);
        try {
          next = ntxFreeLink(buf, header_, path_);
        } catch (const DbError&) {
          next = 0;
        }
      }
      uint64_t nextOffset = header_.pageOffset(next);
      if (next == ref || (next != 0 && (nextOffset < kNtxPageSize || nextOffset + kNtxPageSize > fileEnd_))) next = 0;
      header_.freeHead = next;
    } else {
      // A damaged free list is dropped rather than followed; the pages are lost until a
      // rebuild, never handed out twice.
      header_.freeHead = 0;
      ref = 0;
    }
    headerDirty_ = true;
  }
  if (ref == 0) {
    ref = header_.pageRef(fileEnd_);
    fileEnd_ += kNtxPageSize;
  }
  CachedPage& c = pages_[ref];
  c.page = NtxPage();
  c.page.child.assign(1, 0);
  c.dirty = false;  // a reused entry may still be marked from before
  markDirty(ref, c);
  return ref;
}

// The caller must have unlinked the page from the tree. Its old content is not needed, so it is
// not loaded. With no keys left, its single child is written to slot 0, where ntxFreeLink() looks
// for the next free page.
void NtxTag::freePage(uint32_t ref) {
  CachedPage& c = pages_[ref];
  c.page = NtxPage();
  c.page.child.assign(1, header_.freeHead);
  markDirty(ref, c);
  header_.freeHead = ref;
  headerDirty_ = true;
}

void NtxTag::markDirty(uint32_t ref, CachedPage& c) {
  if (c.dirty) return;
  c.dirty = true;
  dirtyRefs_.push_back(ref);
}

void NtxTag::writeDirtyPages() {
  if (dirtyRefs_.empty()) return;
  std::sort(dirtyRefs_.begin(), dirtyRefs_.end());
  dirtyRefs_.erase(std::unique(dirtyRefs_.begin(), dirtyRefs_.end()), dirtyRefs_.end());
  uint8_t buf[kNtxPageSize];
  bool wrote = false;
  for (uint32_t ref : dirtyRefs_) {
    auto it = pages_.find(ref);
    if (it == pages_.end() || !it->second.dirty) continue;
    encodeNtxPage(it->second.page, header_, buf);
    file_.writeAt(header_.pageOffset(ref), buf, kNtxPageSize);
    // Cleared page by page, and the list only after the loop, so that after a failed write another
    // call takes up just the pages still unwritten.
    it->second.dirty = false;
    wrote = true;
  }
  dirtyRefs_.clear();
  // Forces a header write, so that the change counter tells other users of the new pages.
  if (wrote) headerDirty_ = true;
}

void NtxTag::forgetPages() {
  pages_.clear();
  // recent_ points into pages_, so the two must be emptied together.
  recent_.fill({0, nullptr});
}

void NtxTag::dropCache() {
  forgetPages();
  dirtyRefs_.clear();
  ++generation_;
}

void NtxTag::trimCache() {
  if (writeDepth_ > 0) return;
  // A reader that opened its bracket meanwhile holds no page yet: it waits for the lock.
  std::lock_guard lock(pagesMu_);
  if (pages_.size() <= options_.cachedPages || readDepth_ > 0) return;
  // Dirty pages are written before they are dropped; the header follows at flush.
  writeDirtyPages();
  forgetPages();
  trimWanted_.store(false, std::memory_order_relaxed);
}

void NtxTag::beginRead() {
  if (readDepth_++ == 0 && writeDepth_ == 0 && options_.shared) {
    file_.lockRange(kLockOffset, 1, false, true);
    readHeader();
  }
}

void NtxTag::endRead() {
  if (--readDepth_ == 0 && writeDepth_ == 0) {
    if (options_.shared) file_.unlockRange(kLockOffset, 1);
    else if (trimWanted_.load(std::memory_order_relaxed)) trimCache();
  }
}

void NtxTag::beginWrite() {
  requireWritable();
  if (writeDepth_++ == 0 && options_.shared) {
    // The header is read once the lock is held, since another program may have changed the file
    // during the wait. Inside an open read this replaces the shared lock, and the cache may be
    // dropped, so pages held from before must be fetched again.
    file_.lockRange(kLockOffset, 1, true, true);
    if (!creating_) readHeader();
  }
}

void NtxTag::endWrite() {
  if (--writeDepth_ > 0) return;
  if (options_.shared) {
    try {
      // Pages go first, then the header that refers to them, all before the lock is given up.
      writeDirtyPages();
      if (headerDirty_) writeHeader();
    } catch (...) {
      // Memory may now be ahead of the file, so cached pages are discarded and later reads fetch
      // what is stored.
      dropCache();
      if (readDepth_ > 0) file_.lockRange(kLockOffset, 1, false, true);
      else file_.unlockRange(kLockOffset, 1);
      throw;
    }
    // A read bracket still open around this write needs its shared lock back, not an unlocked
    // file.
    if (readDepth_ > 0) file_.lockRange(kLockOffset, 1, false, true);
    else file_.unlockRange(kLockOffset, 1);
  } else if (readDepth_ == 0) {
    trimCache();
  }
}

void NtxTag::flush() {
  if (closed_ || options_.readOnly) return;
  if (options_.shared) return;  // every change is written before the lock is released
  writeDirtyPages();
  if (headerDirty_) writeHeader();
}

void NtxTag::sync() {
  // Does not write cached changes itself; flush() must come first for them to be included.
  if (!closed_ && !options_.readOnly) file_.sync();
}

void NtxTag::close() {
  if (closed_) return;
  // Must run before closed_ is set, or flush() would return at once. If it throws, the tag stays
  // open and the destructor tries again.
  flush();
  closed_ = true;
  file_.close();
  forgetPages();
}

uint64_t NtxTag::keyCount() {
  uint64_t count = 0;
  {
    auto reading = readScope(*this);
    count = subtreeCount(header_.root, 0);
  }
  return count;
}

uint64_t NtxTag::verify() {
  uint64_t count = 0;
  {
    auto reading = readScope(*this);
    // Shared by the tree walk and the free list, so that a page found in both is reported.
    std::set<uint32_t> seen;
    int leafDepth = -1;
    std::vector<std::pair<uint32_t, int>> stack{{header_.root, 0}};
    while (!stack.empty()) {
      auto [ref, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxDepth) throwCorrupt(path_, "index page loop");
      if (!seen.insert(ref).second) throwCorrupt(path_, "index page linked twice");
      const NtxPage& p = page(ref);
      if (ref != header_.root && p.count() < header_.halfKeys) throwCorrupt(path_, "index page under half full");
      count += p.count();
      if (p.leaf()) {
        if (leafDepth >= 0 && leafDepth != depth) throwCorrupt(path_, "index leaves at different depths");
        leafDepth = depth;
      } else {
        for (uint32_t c : p.child) stack.push_back({c, depth + 1});
      }
    }
    for (uint32_t ref = header_.freeHead; ref != 0;) {
      if (!seen.insert(ref).second) throwCorrupt(path_, "free page in use or listed twice");
      uint64_t offset = header_.pageOffset(ref);
      if (offset < kNtxPageSize || offset + kNtxPageSize > fileEnd_) throwCorrupt(path_, "free page link");
      std::unique_lock lock(pagesMu_);
      auto it = pages_.find(ref);
      if (it != pages_.end()) {
        ref = it->second.page.child[0];
      } else {
        lock.unlock();
        uint8_t buf[kNtxPageSize];
        file_.readExact(offset, buf, kNtxPageSize);
        ref = ntxFreeLink(buf, header_, path_);
      }
    }
  }
  return count;
}

void NtxTag::load(KeyList& keys) {
  requireWritable();
  {
    auto writing = writeScope(*this);
    // Bottom-up: each level's pages get between half and max keys, one key between two
    // neighbours going up as their separator; the last page built is the root.
    // The header points at an empty leaf while the old pages go and the new ones are
    // written, so that the file opens at any moment (and a rebuild repairs it).
    forgetPages();
    dirtyRefs_.clear();
    ++generation_;
    uint8_t emptyLeaf[kNtxPageSize];
    NtxPage empty;
    // A zero child in slot 0 also reads as the end of the free list, so this page can join that
    // list later without being rewritten.
    empty.child.assign(1, 0);
    encodeNtxPage(empty, header_, emptyLeaf);
    file_.writeAt(kNtxPageSize, emptyLeaf, kNtxPageSize);
    header_.freeHead = 0;
    header_.root = header_.pageRef(kNtxPageSize);
    writeHeader();
    // Cut only after the stored header points at the leaf, as the old root may lie beyond this
    // size.
    file_.truncate(2 * kNtxPageSize);
    fileEnd_ = 2 * kNtxPageSize;
    const size_t max = header_.maxKeys;
    const size_t kl = header_.keyLength;
    // The leaves take the list; the levels above, the few keys between pages.
    std::vector<KeyEntry> level;
    bool leaves = true;
    auto levelSize = [&] { return leaves ? keys.size() : level.size(); };
    auto keyOf = [&](size_t i) { return leaves ? keys.key(i) : std::string_view(level[i].key); };
    auto recNoOf = [&](size_t i) { return leaves ? keys.recNo(i) : level[i].recNo; };
    std::vector<uint32_t> children;  // empty at the leaf level
    std::vector<uint8_t> out;
    uint8_t buf[kNtxPageSize];
    uint64_t outStart = fileEnd_;
    NtxPage filling;  // its buffers reused page after page
    // Hands out the next page reference and gathers pages into writes of 256. After each call
    // outStart plus out.size() equals fileEnd_.
    auto emit = [&](const NtxPage& p) {
      uint32_t ref = header_.pageRef(fileEnd_);
      encodeNtxPage(p, header_, buf);
      out.insert(out.end(), buf, buf + kNtxPageSize);
      fileEnd_ += kNtxPageSize;
      if (out.size() >= 256 * kNtxPageSize) {
        file_.writeAt(outStart, out.data(), out.size());
        outStart += out.size();
        out.clear();
      }
      return ref;
    };
    while (true) {
      size_t n = levelSize();
      // P pages hold up to P * max keys, and P - 1 more go up between them. With max 50 and 120
      // keys, 171 / 51 gives 3 pages; 118 keys stay, as 40, 39 and 39, and 2 go up to a root with
      // 3 children.
      size_t pagesNeeded = (n + 1 + max) / (max + 1);
      if (pagesNeeded == 0) pagesNeeded = 1;
      size_t inPages = n - (pagesNeeded - 1);
      std::vector<KeyEntry> up;
      std::vector<uint32_t> upChildren;
      size_t pos = 0, childPos = 0;
      for (size_t i = 0; i < pagesNeeded; ++i) {
        size_t take = inPages / pagesNeeded + (i < inPages % pagesNeeded ? 1 : 0);
        filling.recNo.clear();
        filling.keys.clear();
        filling.child.clear();
        for (size_t j = 0; j < take; ++j, ++pos) {
          std::string_view key = keyOf(pos);
          if (key.size() != kl) throw DbError(xbase::EG_CORRUPTION, 1054, "Invalid key length", path_);
          filling.recNo.push_back(recNoOf(pos));
          filling.keys.append(key);
          filling.child.push_back(children.empty() ? 0 : children[childPos++]);
        }
        // A page has one child more than it has keys; the separator taken below uses up a key but
        // no child.
        filling.child.push_back(children.empty() ? 0 : children[childPos++]);
        upChildren.push_back(emit(filling));
        if (i + 1 < pagesNeeded) {
          up.push_back({std::string(keyOf(pos)), recNoOf(pos)});
          ++pos;
        }
      }
      if (pagesNeeded == 1) {
        header_.root = upChildren[0];
        break;
      }
      level = std::move(up);
      leaves = false;
      children = std::move(upChildren);
    }
    if (!out.empty()) file_.writeAt(outStart, out.data(), out.size());
    // The interim leaf is free from now on.
    if (header_.root != header_.pageRef(kNtxPageSize)) header_.freeHead = header_.pageRef(kNtxPageSize);
    headerDirty_ = true;
    if (!options_.shared) writeHeader();
  }
}

// ---- bag ------------------------------------------------------------------------------------

std::unique_ptr<NtxBag> NtxBag::open(const std::string& path, const BagOpenOptions& options) {
  auto b = std::make_unique<NtxBag>();
  b->path_ = path;
  b->options_ = options;
  b->tag_ = NtxTag::open(path, options);
  return b;
}

std::unique_ptr<NtxBag> NtxBag::create(const std::string& path, const BagOpenOptions& options) {
  auto b = std::make_unique<NtxBag>();
  b->path_ = path;
  b->options_ = options;
  return b;
}

NtxBag::~NtxBag() {
  try {
    close();
  } catch (const DbError&) {
  }
}

std::string NtxBag::name() const { return std::filesystem::path(path_).stem().string(); }

OrderTag& NtxBag::addTag(const TagFacts& facts) {
  // One file holds one tag, so the old one is closed before create() truncates the file.
  // References to it end here, and if create() throws, the bag is left without a tag.
  if (tag_) tag_->close();
  tag_.reset();
  tag_ = NtxTag::create(path_, facts, options_);
  return *tag_;
}

void NtxBag::flush() {
  if (tag_) tag_->flush();
}

void NtxBag::sync() {
  if (tag_) tag_->sync();
}

void NtxBag::close() {
  if (!tag_) return;
  // If this throws, tag_ and a temporary file remain, and close() can be called again.
  tag_->close();
  tag_.reset();
  if (temporary_) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

}  // namespace orva::rdd
