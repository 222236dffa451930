/*
 * Manages the tags of one index file through a shared page store. The directory is itself a tag at
 * offset 0 whose keys are padded tag names and whose record numbers are the offsets of the tag
 * headers. loadTags turns it into tags_, sorted by header offset, and addTag, deleteTag and
 * clearAll change the directory and tags_ together under the write lock. Changes to an unshared
 * bag reach the file through flush, which close calls first.
 */
#include "rdd/cdx_bag.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/ascii.h"
#include "rdd/db_error.h"
#include "rdd/write_journal.h"

namespace orva::rdd {

namespace {

PosixFile openBagFile(const std::string& path, const CdxBagOptions& options, bool create) {
  PosixFile f;
  int err = create ? f.create(path) : f.open(path, options.readOnly);
  if (err != 0)
    throw DbError(create ? xbase::EG_CREATE : xbase::EG_OPEN, create ? kEdbfCreateIndex : kEdbfOpenIndex,
                  create ? "Create error" : "Open error", path, osCodeFromErrno(err), kEfCanDefault | kEfCanRetry);
  // The bag is shared or held exactly as its table.
  if (!f.tryShareLock(!options.shared))
    throw DbError(xbase::EG_OPEN, kEdbfOpenIndex, "Open error", path, kOsSharingViolation, kEfCanDefault | kEfCanRetry);
  return f;
}

// Cuts the name to ten characters: addTag stores "customer_name" as "CUSTOMER_N".
std::string upperName(std::string_view name) {
  return asciiUpper(name.substr(0, CdxBag::kMaxTagName));
}

std::string trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

CdxTagHeader directoryHeader() {
  CdxTagHeader h;
  h.keyLen = CdxBag::kMaxTagName;
  h.options = kCdxOptCompact | kCdxOptCompound | kCdxOptStructure;
  return h;
}

}  // namespace

CdxBag::CdxBag(std::unique_ptr<CdxPageStore> store) : store_(std::move(store)) {}

CdxBag::~CdxBag() {
  // A destructor must not throw, so a failed last flush is lost here; a caller that needs to know
  // of it calls close itself.
  try {
    close();
  } catch (...) {
  }
}

// Pads with spaces to the directory's fixed key length, so "name" becomes "NAME" and six spaces;
// loadTags trims them off again.
std::string CdxBag::dirKey(std::string_view name) {
  std::string k = upperName(name);
  k.resize(kMaxTagName, ' ');
  return k;
}

std::unique_ptr<CdxBag> CdxBag::open(const std::string& path, const CdxBagOptions& options) {
  auto store = std::make_unique<CdxPageStore>(openBagFile(path, options, false), options.shared, options.cachedNodes);
  std::unique_ptr<CdxBag> bag(new CdxBag(std::move(store)));
  try {
    auto locked = bag->store_->lockScope(false);
    bag->store_->loadDirectory();
    bag->loadTags();
  } catch (...) {
    // Keeps the destructor from flushing a bag that did not load. The lock scope has already ended
    // when this runs.
    bag->closed_ = true;
    throw;
  }
  return bag;
}

std::unique_ptr<CdxBag> CdxBag::create(const std::string& path, const CdxBagOptions& options) {
  CdxBagOptions o = options;
  o.readOnly = false;
  auto store = std::make_unique<CdxPageStore>(openBagFile(path, o, true), o.shared, o.cachedNodes);
  std::unique_ptr<CdxBag> bag(new CdxBag(std::move(store)));
  bag->store_->lock(true);
  bag->initEmpty();
  bag->store_->unlock();
  // Writes the new pages of an unshared bag; a shared one wrote them at the unlock above.
  bag->flush();
  return bag;
}

// Header and an empty root leaf of the directory in a file cut to nothing.
void CdxBag::initEmpty() {
  // The file must be empty before the first allocation, since the directory header has to land at
  // offset 0. Its root leaf can only be allocated after that, and the directory tag is made last,
  // from the finished header.
  store_->file().truncate(0);
  store_->reset();
  CdxTagHeader h = directoryHeader();
  h.changeCounter = store_->directory().changeCounter;
  store_->directory() = h;
  store_->allocateHeaderPages();  // offset 0
  uint32_t root = store_->allocateNode(kMaxTagName, ' ', true);
  store_->node(root, kMaxTagName, ' ').root = true;
  store_->directory().root = root;
  store_->markDirectoryDirty();
  directory_ = std::make_unique<CdxTag>(*store_, "", 0, store_->directory());
}

void CdxBag::loadTags() {
  directory_ = std::make_unique<CdxTag>(*store_, "", 0, store_->directory());
  std::vector<std::pair<uint32_t, std::string>> found;
  // Each tag needs a header of its own in the file, so more entries than headers that fit mean a
  // damaged directory, such as a chain of pages that loops. Without the limit the walk might not
  // end.
  uint64_t limit = store_->fileEnd() / kCdxHeaderSize + 1;
  for (auto e = directory_->first(); e; e = directory_->next(*e)) {
    if (found.size() > limit) throwCorrupt(path(), "index tag directory");
    found.emplace_back(e->recNo, trimRight(e->key));
  }
  // The directory yields names in key order; sorting by offset restores the file order of tags_
  // and puts entries that share a header side by side for the check below.
  std::sort(found.begin(), found.end());
  std::vector<std::unique_ptr<CdxTag>> tags;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].first == found[i - 1].first) throwCorrupt(path(), "index tag directory");
    if (found[i].second.empty()) throwCorrupt(path(), "index tag name");
    CdxTagHeader h = store_->readHeader(found[i].first);
    // Keep the objects callers hold: same header place, same tag.
    std::unique_ptr<CdxTag> t;
    // A match is moved out and leaves an empty pointer in tags_, hence the test of old. Tags that
    // match nothing are destroyed when tags_ is replaced, and references to them end there.
    for (auto& old : tags_)
      if (old && old->headerOffset() == found[i].first && old->name() == found[i].second) t = std::move(old);
    if (t) {
      t->header_ = h;
      t->headerEpoch_ = store_->externalEpoch();
      ++t->hintEpoch_;
      t->countGeneration_ = ~uint64_t{0};
    } else {
      t = std::make_unique<CdxTag>(*store_, found[i].second, found[i].first, h);
    }
    tags.push_back(std::move(t));
  }
  tags_ = std::move(tags);
  loadedEpoch_ = store_->externalEpoch();
}

void CdxBag::refresh() {
  {
    auto locked = store_->lockScope(false);
    // Compared with the lock held, so that the check and the load see the same state of the bag.
    // An unchanged epoch leaves the tags as they are.
    if (loadedEpoch_ != store_->externalEpoch()) loadTags();
  }
}

CdxTag* CdxBag::findTag(std::string_view name) {
  std::string want = upperName(name);
  // A longer name matches nothing; without this test it would find the tag named by its first ten
  // characters.
  if (name.size() > kMaxTagName) return nullptr;
  for (auto& t : tags_)
    if (t->name() == want) return t.get();
  return nullptr;
}

// Compares addresses, not names; a tag that is not in this bag gives tagCount().
size_t CdxBag::indexOf(const CdxTag& tag) const {
  for (size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i].get() == &tag) return i;
  return tags_.size();
}

CdxTag& CdxBag::addTag(const CdxTagSpec& def) {
  std::string name = upperName(def.name);
  // Trailing spaces could not be told from the directory's padding. All checks come before the
  // lock and the replacing of an old tag, so a refused spec changes nothing.
  if (name.empty() || trimRight(name) != name)
    throw DbError(xbase::EG_ARG, kEdbfCreateIndex, "Invalid tag name", path());
  if (def.keyLen == 0 || def.keyLen > kCdxMaxKeyLen)
    throw DbError(xbase::EG_DATAWIDTH, 1054, "Key length error", path());
  // Both texts and their two NULs share 512 bytes: 300 for the key and 210 for the condition just
  // fit. A NUL inside a text would cut it short when the header is read back.
  if (def.keyExpr.empty() || def.keyExpr.size() + def.forExpr.size() + 2 > 512 ||
      def.keyExpr.find('\0') != std::string::npos || def.forExpr.find('\0') != std::string::npos)
    throw DbError(xbase::EG_LIMIT, kEdbfLimitExceeded, "Index expression too long", path());
  if (readOnly()) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Index is read-only", path());
  auto locked = store_->lockScope(true);
  // References to a replaced tag of this name end here.
  if (findTag(name)) deleteTag(name);
  CdxTagHeader h;
  h.keyLen = static_cast<uint16_t>(def.keyLen);
  h.keyExpr = def.keyExpr;
  h.forExpr = def.forExpr;
  h.descending = def.descending;
  if (def.unique) h.options |= kCdxOptUnique;
  if (def.custom) h.options |= kCdxOptCustom;
  if (def.partial) h.options |= kCdxOptTemporary;
  if (!def.forExpr.empty()) h.options |= kCdxOptFor;
  uint32_t offset = store_->allocateHeaderPages();
  uint8_t pad = cdxPadByte(def.keyType);
  uint32_t root = store_->allocateNode(h.keyLen, pad, true);
  store_->node(root, h.keyLen, pad).root = true;
  h.root = root;
  // The header is written once its root is known, and the directory entry follows, so that the
  // entry leads to a complete header.
  store_->writeHeader(offset, h);
  directory_->insert(dirKey(name), offset);
  auto t = std::make_unique<CdxTag>(*store_, name, offset, h);
  // The key type is not in the file, so it is set on the object; it also decided the pad byte of
  // the root above.
  t->setKeyType(def.keyType, nullptr);
  CdxTag& ref = *t;
  // The new header may lie in reused pages in the middle of the file: one at 3072 goes between
  // tags at 1536 and 5120.
  auto at = std::upper_bound(tags_.begin(), tags_.end(), offset,
                             [](uint32_t off, const std::unique_ptr<CdxTag>& x) { return off < x->headerOffset(); });
  tags_.insert(at, std::move(t));
  return ref;
}

void CdxBag::deleteTag(std::string_view name) {
  CdxTag* t = findTag(name);
  if (!t) return;
  {
    // May be nested in addTag's lock, which the store allows.
    auto locked = store_->lockScope(true);
    uint32_t offset = t->headerOffset();
    if (!directory_->remove(dirKey(t->name()), offset)) throwCorrupt(path(), "index tag directory");
    // The header's two pages go first: side by side at the head of the free list, where
    // the next tag header finds them.
    store_->freePage(offset);
    store_->freePage(offset + kCdxPageSize);
    try {
      t->freePages();
    } catch (const DbError& e) {
      if (e.genCode() != xbase::EG_CORRUPTION) throw;  // a damaged tree's pages stay lost until a rebuild
    }
    // Comes last because t is used up to here; erasing destroys the tag.
    tags_.erase(tags_.begin() + static_cast<ptrdiff_t>(indexOf(*t)));
  }
}

void CdxBag::clearAll() {
  if (readOnly()) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Index is read-only", path());
  {
    auto locked = store_->lockScope(true);
    // The tag objects are set aside, as they hold the only copy of the definitions once initEmpty
    // has cut the file, and callers keep references to them.
    std::vector<std::unique_ptr<CdxTag>> old = std::move(tags_);
    tags_.clear();
    initEmpty();
    for (auto& t : old) {
      CdxTagHeader h = t->header_;
      // Allocating in the old order in an empty file keeps tags_ sorted by offset.
      uint32_t offset = store_->allocateHeaderPages();
      uint32_t root = store_->allocateNode(h.keyLen, t->pad_, true);
      store_->node(root, h.keyLen, t->pad_).root = true;
      h.root = root;
      // Values from before the cut do not carry over to the new file. Each tag ends up empty, and
      // the caller fills it again.
      h.freePage = 0;
      h.changeCounter = 0;
      store_->writeHeader(offset, h);
      directory_->insert(dirKey(t->name()), offset);
      t->headerOffset_ = offset;
      t->header_ = h;
      t->headerEpoch_ = store_->externalEpoch();
      ++t->hintEpoch_;
      t->countGeneration_ = ~uint64_t{0};
      tags_.push_back(std::move(t));
    }
  }
}

void CdxBag::flush() {
  // A shared bag writes its pages whenever it releases the bag lock.
  if (closed_ || readOnly() || store_->shared()) return;
  store_->lock(true);
  try {
    store_->flush();
  } catch (...) {
    store_->unlock();
    throw;
  }
  store_->unlock();
}

void CdxBag::sync() {
  if (!closed_ && !readOnly()) store_->file().sync();
}

void CdxBag::close() {
  if (closed_) return;
  // If this throws, closed_ is still false and the bag stays open, so close can be called again.
  flush();
  closed_ = true;
  // The tags and the directory work on the store, so they go before its file is closed. References
  // to tags end here.
  tags_.clear();
  directory_.reset();
  store_->file().close();
}

void CdxBag::attachJournal(TableJournal& journal) { journal.attach(store_->file()); }

}  // namespace orva::rdd
