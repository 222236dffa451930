// The three memo file formats on top of MemoFile's block allocation.
#include <algorithm>
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "rdd/memo_file.h"

namespace orva::rdd {

namespace {

// Header size of every format here except FlexFile, and the fewest bytes accepted when opening an
// existing file.
constexpr uint32_t kStdHeader = 512;
constexpr uint32_t kFlexHeader = 1024;
constexpr char kSixSignature[] = "SIxMemo";
constexpr char kHarbourSignature[] = "Harbour";
constexpr char kClipSignature[] = "Made by CLIP";
constexpr char kFlexSignature[] = "FlexFile3\x03";
// Lies beyond the 512-byte header, so only the 1024-byte FlexFile image has room for this counter.
constexpr uint32_t kFlexCounterOffset = 532;
constexpr uint8_t kFlexFillByte = 0xAF;
constexpr uint8_t kDbtTerminator = 0x1A;

// FPT block types.
constexpr uint32_t kFptPicture = 0;
constexpr uint32_t kFptText = 1;
constexpr uint32_t kFptObject = 2;
constexpr uint32_t kFptSixChar = 0x0400;

// The size test comes first, so a signature that would lie past the bytes held gives false instead
// of reading beyond the buffer.
bool hasSignature(const std::vector<uint8_t>& h, size_t at, const char* sig) {
  size_t n = std::strlen(sig);
  return h.size() >= at + n && std::memcmp(h.data() + at, sig, n) == 0;
}

// Block number of an FPT/DBT field: 4 bytes binary, or up to 10 ASCII digits with blanks.
uint32_t asciiBlockRef(const FieldDesc& field, const uint8_t* p, const std::string& fileName) {
  if (field.len == 4) return getLe32(p);
  if (p[0] == 0) return 0;  // written by Access: a null memo
  // Blanks and zero bytes are skipped wherever they stand, so an all-blank field gives 0, the
  // empty reference, and a right-aligned "57" gives 57.
  uint64_t block = 0;
  for (uint32_t i = 0; i < field.len; ++i) {
    uint8_t c = p[i];
    if (c >= '0' && c <= '9') block = block * 10 + (c - '0');
    else if (c != ' ' && c != 0) throwCorrupt(fileName, "memo reference in field " + field.name);
    // Tested after each character, so the 64-bit sum cannot wrap in a wide field.
    if (block > 0xFFFFFFFFu) throwCorrupt(fileName, "memo reference in field " + field.name);
  }
  return static_cast<uint32_t>(block);
}

// Writes the number right-aligned: block 57 in a 10-byte field becomes eight blanks and "57".
// Block 0 leaves the field blank, which asciiBlockRef reads back as 0.
void putAsciiBlockRef(const FieldDesc& field, uint8_t* p, uint32_t block) {
  if (field.len == 4) {
    putLe32(p, block);
    return;
  }
  std::memset(p, ' ', field.len);
  if (block == 0) return;
  std::string digits = std::to_string(block);
  std::memcpy(p + field.len - digits.size(), digits.data(), digits.size());
}

// Keeps the raw header bytes in header_. The formats patch only the fields they manage and write
// the whole image back, so other header bytes survive a rewrite.
class HeaderedMemo : public MemoFile {
 protected:
  using MemoFile::MemoFile;

  uint32_t headerBytes() const override { return headerSize_; }
  void loadHeaderImage() {
    header_.assign(headerSize_, 0);
    size_t got = file_.readAt(0, header_.data(), header_.size());
    if (got < kStdHeader) throwCorrupt(file_.path(), "memo header truncated");
  }
  // Needs blockSize_ and nextBlock_ decoded. The zero test must come first because blocksFor
  // divides by blockSize_. With a 512-byte header and 64-byte blocks, nextBlock_ must be at least
  // 8, or new values would land in the header.
  void validate() {
    if (blockSize_ == 0 || blockSize_ > 0x10000) throwCorrupt(file_.path(), "memo block size");
    if (nextBlock_ < blocksFor(headerSize_)) throwCorrupt(file_.path(), "memo next block");
  }

  std::vector<uint8_t> header_;
  uint32_t headerSize_ = kStdHeader;
};

// FPT stores its header numbers and block headers big-endian, while the reference in the table
// field is little-endian or ASCII. Each value starts with 8 bytes, type and length, followed by
// the data.
class FptMemo final : public HeaderedMemo {
 public:
  FptMemo(PosixFile file, bool shared) : HeaderedMemo(MemoKind::Fpt, std::move(file), shared) {}

  // Reads up to 1024 bytes because the FlexFile signature sits at offset 512, past the standard
  // header. The flavour found here fixes version_, the header size and the use of a free list for
  // as long as the object lives.
  void openExisting() {
    header_.assign(kFlexHeader, 0);
    size_t got = file_.readAt(0, header_.data(), header_.size());
    if (got < kStdHeader) throwCorrupt(file_.path(), "memo header truncated");
    header_.resize(got);
    if (hasSignature(header_, 512, kFlexSignature) && got >= kFlexHeader) {
      version_ = kMemoVerFlex;
      headerSize_ = kFlexHeader;
    } else {
      // Bytes past 512 are memo data in these flavours. Left in the image, they would be written
      // back over newer values by the next writeHeader.
      header_.resize(kStdHeader);
      headerSize_ = kStdHeader;
      if (hasSignature(header_, 8, kSixSignature)) version_ = kMemoVerSix;
      else if (hasSignature(header_, 8, kClipSignature)) version_ = kMemoVerClip;
      else version_ = kMemoVerStd;
    }
    // Must be set before decodeHeader, which consults it to decide whether to load the free list.
    sixFreeList_ = version_ == kMemoVerSix;
    decodeHeader();
  }

  void createNew(uint32_t blockSize, bool six) {
    blockSize_ = blockSize;
    version_ = six ? kMemoVerSix : kMemoVerFlex;
    sixFreeList_ = six;
    headerSize_ = six ? kStdHeader : kFlexHeader;
    header_.assign(headerSize_, 0);
    std::memcpy(header_.data() + 8, six ? kSixSignature : kHarbourSignature, 7);
    if (!six) std::memcpy(header_.data() + 512, kFlexSignature, std::strlen(kFlexSignature));
    nextBlock_ = blocksFor(headerSize_);
    writeHeader();
    // Extends the file to the first free block: with 65536-byte blocks the 512-byte header
    // occupies block 0 alone, nextBlock_ is 1 and the file becomes 65536 bytes long.
    file_.truncate(static_cast<uint64_t>(nextBlock_) * blockSize_);
  }

  bool isEmptyRef(const FieldDesc& field, const uint8_t* p) const override {
    return asciiBlockRef(field, p, file_.path()) == 0;
  }

  FieldValue readValue(const FieldDesc& field, const uint8_t* p) override {
    uint32_t block = asciiBlockRef(field, p, file_.path());
    if (block == 0) return FieldValue::ofString("", true);
    // Only the 8-byte block header can be checked yet; the full range is checked once the length
    // is known, before a buffer of that size is allocated.
    checkRange(block, 8);
    // One read serves the block header and a short value together.
    uint64_t at = static_cast<uint64_t>(block) * blockSize_;
    uint8_t first[256];
    size_t got = dataRead(at, first, sizeof first);
    if (got < 8) throwCorrupt(file_.path(), "memo block header");
    uint32_t type = getBe32(first);
    uint32_t length = getBe32(first + 4);
    checkRange(block, 8ull + length);
    std::string data(length, '\0');
    // Up to 248 data bytes come with the first read. A value of 1000 bytes takes 248 from it and
    // reads the other 752 from offset at + 256.
    size_t inFirst = std::min<size_t>(length, got - 8);
    std::memcpy(data.data(), first + 8, inFirst);
    if (inFirst < length) dataReadExact(at + 8 + inFirst, data.data() + inFirst, length - inFirst);
    switch (type) {
      case kFptPicture:
      case kFptText:
      case kFptObject:
      case kFptSixChar: return FieldValue::ofString(std::move(data), true);
      default:
        throw DbError(xbase::EG_DATATYPE, kEdbfMemoType, "Unsupported memo block type " + std::to_string(type),
                      file_.path());
    }
  }

  void writeValue(const FieldDesc& field, uint8_t* p, std::string_view data) override {
    uint32_t old = asciiBlockRef(field, p, file_.path());
    {
      auto change = changeScope();
      // The old blocks only become pending here, so the allocate below cannot hand them out and
      // overwrite the value that the record on disk still refers to.
      if (old != 0) release(old, oldBlockCount(old));
      uint32_t block = 0;
      if (!data.empty()) {
        uint64_t bytes = 8 + data.size();
        if (bytes > 0xFFFFFFF0ull) throw DbError(xbase::EG_DATAWIDTH, kEdbfMemoTooLong, "Memo too long", file_.path());
        // The 8-byte block header counts too: 100 data bytes make 108, which takes two 64-byte
        // blocks.
        uint32_t blocks = blocksFor(bytes);
        block = allocate(blocks);
        std::string buf(static_cast<size_t>(blocks) * blockSize_, '\0');
        putBe32(reinterpret_cast<uint8_t*>(buf.data()), kFptText);
        putBe32(reinterpret_cast<uint8_t*>(buf.data()) + 4, static_cast<uint32_t>(data.size()));
        std::memcpy(buf.data() + 8, data.data(), data.size());
        // Marks the last byte of the padding. When the value fills its blocks exactly, that byte
        // is data and must stay as it is.
        if (version_ == kMemoVerFlex && bytes % blockSize_ != 0) buf.back() = static_cast<char>(kFlexFillByte);
        dataWrite(static_cast<uint64_t>(block) * blockSize_, buf.data(), buf.size());
      }
      // Counts each write, including one that stores an empty value, so the header becomes dirty
      // even when nothing was allocated.
      if (version_ == kMemoVerFlex) {
        putLe32(header_.data() + kFlexCounterOffset, getLe32(header_.data() + kFlexCounterOffset) + 1);
        headerDirty_ = true;
      }
      putAsciiBlockRef(field, p, block);
    }
  }

 protected:
  // Fills the image at the size chosen by openExisting or createNew; the flavour is not detected
  // again.
  void readHeader() override {
    size_t got = file_.readAt(0, header_.data(), header_.size());
    if (got < header_.size()) throwCorrupt(file_.path(), "memo header truncated");
    decodeHeader();
  }

  void writeHeader() override {
    putBe32(header_.data(), nextBlock_);
    putBe32(header_.data() + 4, blockSize_);
    if (sixFreeList_) writeSixFreeList(header_.data());
    file_.writeAt(0, header_.data(), header_.size());
  }

 private:
  void decodeHeader() {
    nextBlock_ = getBe32(header_.data());
    uint32_t bs = getBe32(header_.data() + 4);
    // Some third-party writers leave garbage in the high word.
    if (bs > 0x10000 && (bs & 0xFFFF) != 0) bs &= 0xFFFF;
    blockSize_ = bs;
    validate();
    if (sixFreeList_) readSixFreeList(header_.data());
  }

  // Finds the size of an old value from its block header on file. A reference or length that runs
  // past the data gives 0, which release ignores: the blocks stay unused, but the new value can
  // still be stored.
  uint32_t oldBlockCount(uint32_t block) {
    uint8_t head[8];
    if (static_cast<uint64_t>(block) * blockSize_ + 8 > dataSize()) return 0;
    dataReadExact(static_cast<uint64_t>(block) * blockSize_, head, 8);
    uint64_t bytes = 8ull + getBe32(head + 4);
    if (static_cast<uint64_t>(block) * blockSize_ + bytes > dataSize()) return 0;
    return blocksFor(bytes);
  }
};

// DBT stores no length: a value runs from its block to a terminator byte. Replaced values are not
// released, so each non-empty write takes new blocks at the end of the data.
class DbtMemo final : public HeaderedMemo {
 public:
  DbtMemo(PosixFile file, bool shared) : HeaderedMemo(MemoKind::Dbt, std::move(file), shared) {}

  void openExisting() {
    loadHeaderImage();
    version_ = hasSignature(header_, 8, kSixSignature) ? kMemoVerSix : kMemoVerNone;
    decodeHeader();
  }

  void createNew(bool six) {
    blockSize_ = 512;
    version_ = six ? kMemoVerSix : kMemoVerNone;
    header_.assign(kStdHeader, 0);
    std::memcpy(header_.data() + 8, six ? kSixSignature : kHarbourSignature, 7);
    // The 512-byte header fills block 0 exactly, so the file needs no padding before the first
    // value.
    nextBlock_ = 1;
    writeHeader();
  }

  bool isEmptyRef(const FieldDesc& field, const uint8_t* p) const override {
    return asciiBlockRef(field, p, file_.path()) == 0;
  }

  FieldValue readValue(const FieldDesc& field, const uint8_t* p) override {
    uint32_t block = asciiBlockRef(field, p, file_.path());
    if (block == 0) return FieldValue::ofString("", true);
    // The length is unknown until the terminator is found, so only the first byte can be checked.
    checkRange(block, 1);
    // The value ends at the first 0x1A (or at the end of the file).
    std::string data;
    uint64_t pos = static_cast<uint64_t>(block) * blockSize_;
    char chunk[4096];
    // The first read is one block: most values end in it, and a block never spans two pages
    // of the cache, so a value read in random order touches one page.
    size_t want = std::min<size_t>(blockSize_, sizeof chunk);
    // A 600-byte value takes two reads: the first 512 bytes hold no terminator, and the second
    // read finds it at index 88.
    for (;;) {
      size_t got = dataRead(pos, chunk, want);
      want = sizeof chunk;
      if (got == 0) break;
      const void* end = std::memchr(chunk, kDbtTerminator, got);
      if (end != nullptr) {
        data.append(chunk, static_cast<size_t>(static_cast<const char*>(end) - chunk));
        break;
      }
      data.append(chunk, got);
      pos += got;
    }
    return FieldValue::ofString(std::move(data), true);
  }

  void writeValue(const FieldDesc& field, uint8_t* p, std::string_view data) override {
    {
      auto change = changeScope();
      uint32_t block = 0;
      if (!data.empty()) {
        // Two terminators follow the data: 510 bytes still fit one 512-byte block, while 511 need
        // two.
        uint64_t bytes = data.size() + 2;
        uint32_t blocks = blocksFor(bytes);
        block = allocate(blocks);
        std::string buf(static_cast<size_t>(blocks) * blockSize_, '\0');
        std::memcpy(buf.data(), data.data(), data.size());
        buf[data.size()] = static_cast<char>(kDbtTerminator);
        buf[data.size() + 1] = static_cast<char>(kDbtTerminator);
        dataWrite(static_cast<uint64_t>(block) * blockSize_, buf.data(), buf.size());
      }
      // Set only after the data is written, so if allocate or dataWrite throws, the field still
      // refers to its old value.
      putAsciiBlockRef(field, p, block);
    }
  }

 protected:
  void readHeader() override {
    if (file_.readAt(0, header_.data(), header_.size()) < header_.size())
      throwCorrupt(file_.path(), "memo header truncated");
    decodeHeader();
  }
  void writeHeader() override {
    putLe32(header_.data(), nextBlock_);
    putLe32(header_.data() + 4, blockSize_);
    file_.writeAt(0, header_.data(), header_.size());
  }

 private:
  void decodeHeader() {
    // The block size is 512 whatever the header says; the size stored at offset 4 is written but
    // not read back.
    blockSize_ = 512;
    nextBlock_ = getLe32(header_.data());
    validate();
  }
};

// SMT keeps type, length and block number in the table field itself, so its data blocks carry no
// header and reads go straight to the value.
class SmtMemo final : public HeaderedMemo {
 public:
  SmtMemo(PosixFile file, bool shared) : HeaderedMemo(MemoKind::Smt, std::move(file), shared) {}

  void openExisting() {
    loadHeaderImage();
    version_ = kMemoVerSix;
    sixFreeList_ = true;
    decodeHeader();
  }

  void createNew(uint32_t blockSize) {
    blockSize_ = blockSize;
    version_ = kMemoVerSix;
    sixFreeList_ = true;
    header_.assign(kStdHeader, 0);
    std::memcpy(header_.data() + 8, kSixSignature, 7);
    nextBlock_ = blocksFor(kStdHeader);
    writeHeader();
    file_.truncate(static_cast<uint64_t>(nextBlock_) * blockSize_);
  }

  // The 10 bytes of a field, little-endian: type at offset 0, length at 2, block at 6.
  struct Ref {
    uint16_t type;
    uint32_t length;
    uint32_t block;
  };

  static Ref decodeRef(const FieldDesc& field, const uint8_t* p) {
    // 0x2020 is two ASCII blanks, the type seen in a blank-filled field. A field too short for a
    // reference is treated the same way, as empty.
    if (field.len < 10) return {0x2020, 0, 0};
    return {getLe16(p), getLe32(p + 2), getLe32(p + 6)};
  }

  bool isEmptyRef(const FieldDesc& field, const uint8_t* p) const override {
    Ref r = decodeRef(field, p);
    return r.type == 0x2020 || r.length == 0;
  }

  FieldValue readValue(const FieldDesc& field, const uint8_t* p) override {
    Ref r = decodeRef(field, p);
    if (r.type == 0x2020 || r.length == 0) return FieldValue::ofString("", true);
    checkRange(r.block, r.length);
    std::string data(r.length, '\0');
    dataReadExact(static_cast<uint64_t>(r.block) * blockSize_, data.data(), r.length);
    return FieldValue::ofString(std::move(data), true);
  }

  void writeValue(const FieldDesc& field, uint8_t* p, std::string_view data) override {
    Ref old = decodeRef(field, p);
    {
      auto change = changeScope();
      // The length in the old reference gives the block count without a read from the memo file,
      // unlike FPT.
      if (old.type != 0x2020 && old.length != 0 && old.block != 0) release(old.block, blocksFor(old.length));
      uint32_t block = 0;
      if (!data.empty()) {
        // With no block header, 64 bytes of data fit one 64-byte block, where FPT would need two.
        uint32_t blocks = blocksFor(data.size());
        block = allocate(blocks);
        std::string buf(static_cast<size_t>(blocks) * blockSize_, '\0');
        std::memcpy(buf.data(), data.data(), data.size());
        dataWrite(static_cast<uint64_t>(block) * blockSize_, buf.data(), buf.size());
      }
      // An empty value is stored as type 1 with length 0 and block 0; isEmptyRef recognises it by
      // the length, not by a blank type.
      std::memset(p, 0, field.len);
      putLe16(p, 1);  // a string item
      putLe32(p + 2, static_cast<uint32_t>(data.size()));
      putLe32(p + 6, block);
    }
  }

 protected:
  void readHeader() override {
    if (file_.readAt(0, header_.data(), header_.size()) < header_.size())
      throwCorrupt(file_.path(), "memo header truncated");
    decodeHeader();
  }
  void writeHeader() override {
    putLe32(header_.data(), nextBlock_);
    putLe32(header_.data() + 4, blockSize_);
    writeSixFreeList(header_.data());
    file_.writeAt(0, header_.data(), header_.size());
  }

 private:
  // The order matters: validate needs both numbers, and readSixFreeList checks its entries against
  // them.
  void decodeHeader() {
    nextBlock_ = getLe32(header_.data());
    blockSize_ = getLe32(header_.data() + 4);
    validate();
    readSixFreeList(header_.data());
  }
};

// The create flag selects the call as well as the error code and text; the errno value is passed
// on as an OS code in the DbError.
PosixFile openFile(const std::string& path, bool readOnly, int subCode, bool create) {
  PosixFile f;
  int err = create ? f.create(path) : f.open(path, readOnly);
  if (err != 0)
    throw DbError(create ? xbase::EG_CREATE : xbase::EG_OPEN, subCode, create ? "Create error" : "Open error", path,
                  osCodeFromErrno(err), kEfCanDefault | kEfCanRetry);
  return f;
}

}  // namespace

// Takes the sharing lock before any header byte is read. openExisting belongs to the concrete
// classes and not to MemoFile, so each case calls it before returning the base pointer.
// MemoKind::None yields nullptr.
std::unique_ptr<MemoFile> MemoFile::open(MemoKind kind, const std::string& path, const MemoOpenOptions& options) {
  PosixFile f = openFile(path, options.readOnly, kEdbfOpenMemo, false);
  // The memo file is shared or held exactly as its table.
  if (!f.tryShareLock(!options.shared))
    throw DbError(xbase::EG_OPEN, kEdbfOpenMemo, "Open error", path, kOsSharingViolation, kEfCanDefault | kEfCanRetry);
  switch (kind) {
    case MemoKind::Fpt: {
      auto m = std::make_unique<FptMemo>(std::move(f), options.shared);
      m->setLockWait(options.lockWaitMs);
      m->openExisting();
      return m;
    }
    case MemoKind::Dbt: {
      auto m = std::make_unique<DbtMemo>(std::move(f), options.shared);
      m->setLockWait(options.lockWaitMs);
      m->openExisting();
      return m;
    }
    case MemoKind::Smt: {
      auto m = std::make_unique<SmtMemo>(std::move(f), options.shared);
      m->setLockWait(options.lockWaitMs);
      m->openExisting();
      return m;
    }
    case MemoKind::None: break;
  }
  return nullptr;
}

// A new file is always opened for exclusive use, so its header is written without the memo lock.
// For DBT the blockSize argument has no effect on the file, which uses 512.
std::unique_ptr<MemoFile> MemoFile::create(MemoKind kind, const std::string& path, uint32_t blockSize, bool six) {
  PosixFile f = openFile(path, false, kEdbfCreateMemo, true);
  if (blockSize == 0) blockSize = defaultBlockSize(kind);
  if (blockSize > 0x10000)
    throw DbError(xbase::EG_CREATE, kEdbfCreateMemo, "Invalid memo block size", path);
  switch (kind) {
    case MemoKind::Fpt: {
      auto m = std::make_unique<FptMemo>(std::move(f), false);
      m->createNew(blockSize, six);
      // The constructor saw the file before its header was written, and writeHeader does not
      // update knownFileSize_, so the size is taken again here.
      m->refreshFileSize();
      return m;
    }
    case MemoKind::Dbt: {
      auto m = std::make_unique<DbtMemo>(std::move(f), false);
      m->createNew(six);
      m->refreshFileSize();
      return m;
    }
    case MemoKind::Smt: {
      auto m = std::make_unique<SmtMemo>(std::move(f), false);
      m->createNew(blockSize);
      m->refreshFileSize();
      return m;
    }
    case MemoKind::None: break;
  }
  return nullptr;
}

}  // namespace orva::rdd
