// An NTX index file: one order (tag) stored as a B-tree of 1024-byte pages, file-compatible
// with the reference DBFNTX driver (see ntx_format.h).
//
// Tree invariants: keys are in tree order (compare(), reversed when descending; equal keys in
// insertion order, a new key after the equal ones); every page but the root holds between
// half and max keys; all leaves are at one depth; freed pages form a list from the header.
//
// Exclusive use keeps decoded pages in memory and writes changed ones, then the header with
// its change counter raised, at flush(). Shared use takes the reference lock (1 byte at
// 1,000,000,000: shared to read, exclusive to write) around each access, re-reads the header
// and drops cached pages when the change counter or root moved, and writes every change
// before it unlocks.
//
// Thread-safety: reads (cursors of their own, keysBefore, goToRank, keyCount, verify) may
// run on many threads at once while no thread writes; writes (insert, remove, load,
// setFlags, flush, close) need the tag alone. Readers share the page cache under pagesMu_
// (a page is read and decoded outside it); a page found stays where it is until no read is
// inside the tag, which is when the cache is trimmed, so the pages an operation walks stay
// valid. Cursors copy the key they stand on. Shared use (other programs change the file)
// re-reads the header inside the lock brackets: one thread at a time uses such a tag.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rdd/adaptive_mutex.h"
#include "rdd/ntx_format.h"
#include "rdd/order_tag.h"
#include "rdd/posix_file.h"
#include "rdd/rec_no.h"

namespace orva::rdd {

class NtxCursor;

class NtxTag final : public OrderTag {
 public:
  static constexpr uint64_t kLockOffset = 1000000000;

  // Opens an existing file; throws DbError (open errors, corruption).
  static std::unique_ptr<NtxTag> open(const std::string& path, const BagOpenOptions& options);
  // Creates (or truncates) the file with an empty tree.
  static std::unique_ptr<NtxTag> create(const std::string& path, const TagFacts& facts, const BagOpenOptions& options);
  ~NtxTag() override;

  const TagFacts& facts() const override { return facts_; }
  void setFlags(bool descending, bool unique, bool custom) override;
  int compare(std::string_view stored, std::string_view probe) const override;
  bool makeKey(const xbase::Value& v, bool probe, std::string& out) const override;
  xbase::Value keyValue(std::string_view key) const override;
  void setKeyType(char type) override { facts_.keyType = type; }
  std::unique_ptr<TagCursor> cursor() override;
  uint64_t keysBefore(TagCursor& c) override;
  bool goToRank(TagCursor& c, uint64_t rank) override;
  uint64_t generation() const override { return generation_; }
  bool insert(std::string_view key, RecNo recNo) override;
  bool remove(std::string_view key, RecNo recNo) override;
  void load(KeyList& keys) override;
  bool bytewise() const override;
  uint64_t keyCount() override;
  void beginRead() override;
  void endRead() override;
  void beginWrite() override;
  void endWrite() override;

  const std::string& path() const { return path_; }
  const NtxHeader& header() const { return header_; }
  void flush();
  void sync();
  void close();
  // Walks every page once: loops and shared pages are corruption.
  uint64_t verify() override;

 private:
  friend class NtxCursor;
  struct CachedPage {
    NtxPage page;
    bool dirty = false;
  };

  NtxTag() = default;
  void initSpec();
  void readHeader();
  void writeHeader();
  const NtxPage& page(uint32_t ref);
  NtxPage& writablePage(uint32_t ref);
  uint32_t allocPage();
  void freePage(uint32_t ref);
  void writeDirtyPages();
  void markDirty(uint32_t ref, CachedPage& c);
  void dropCache();
  void trimCache();
  void forgetPages();
  void requireWritable() const;
  std::string_view keyAt(const NtxPage& p, size_t i) const {
    return std::string_view(p.keys).substr(i * header_.keyLength, header_.keyLength);
  }
  // Tree maintenance (ntx_tree.cc).
  void splitUpwards(std::vector<std::pair<uint32_t, size_t>>& path);
  // Keys in the subtree of a page, cached until the keys change.
  uint64_t subtreeCount(uint32_t ref, size_t depth);
  void fixUnderflow(std::vector<std::pair<uint32_t, size_t>>& path);

  std::string path_;
  PosixFile file_;
  BagOpenOptions options_;
  const xbase::Codepage* codepage_ = nullptr;
  NtxHeader header_;
  TagFacts facts_;
  AdaptiveMutex pagesMu_;  // pages_ and recent_ on the read path
  std::unordered_map<uint32_t, CachedPage> pages_;
  // Pages used lately, found by a walk without the map; forgotten with every page dropped
  // from pages_ (whose entries otherwise stay where they are).
  std::array<std::pair<uint32_t, NtxPage*>, 64> recent_{};
  std::atomic<bool> trimWanted_{false};  // a reader grew the cache past its size
  uint64_t fileEnd_ = 0;     // where the next new page goes
  bool headerDirty_ = false;
  // The pages made dirty since the last write, so that a flush after every command costs what
  // it writes, not the size of the cache (may hold pages since dropped or cleaned).
  std::vector<uint32_t> dirtyRefs_;
  bool creating_ = false;  // inside create(): the shared lock reads no header
  uint64_t generation_ = 1;
  AdaptiveMutex countsMu_;  // subtreeCounts_ and countsGeneration_
  std::unordered_map<uint32_t, uint64_t> subtreeCounts_;  // valid for countsGeneration_
  uint64_t countsGeneration_ = 0;
  // Read brackets open on any thread: the cache is trimmed only when it drops to zero.
  std::atomic<int> readDepth_{0};
  int writeDepth_ = 0;
  bool closed_ = false;
};

// One NTX file as an order bag of one tag.
class NtxBag final : public OrderBag {
 public:
  static std::unique_ptr<NtxBag> open(const std::string& path, const BagOpenOptions& options);
  // A bag whose file is written by addTag().
  static std::unique_ptr<NtxBag> create(const std::string& path, const BagOpenOptions& options);
  ~NtxBag() override;

  const std::string& path() const override { return path_; }
  std::string name() const override;
  size_t tagCount() const override { return tag_ ? 1 : 0; }
  OrderTag& tag(size_t) override { return *tag_; }
  OrderTag& addTag(const TagFacts& facts) override;
  void flush() override;
  void sync() override;
  void close() override;
  void setTemporary(bool on) override { temporary_ = on; }
  NtxTag& ntx() { return *tag_; }

 private:
  std::string path_;
  BagOpenOptions options_;
  std::unique_ptr<NtxTag> tag_;
  bool temporary_ = false;
};

}  // namespace orva::rdd
