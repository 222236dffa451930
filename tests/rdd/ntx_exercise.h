// Everything a reader and a writer do with an NTX file, for the corruption tests and the
// fuzz target: each step must work or throw DbError, never crash or walk without end.
#pragma once

#include <string>

#include "rdd/db_error.h"
#include "rdd/ntx_tag.h"
#include "xbase/value.h"

namespace orva::rdd::test {

// Answers the number of steps that failed with DbError. Aborts (a test failure) when a walk
// runs longer than the file could hold keys.
inline int exerciseNtx(const std::string& path) {
  int failures = 0;
  std::unique_ptr<NtxTag> tag;
  try {
    BagOpenOptions o;
    tag = NtxTag::open(path, o);
  } catch (const DbError&) {
    return 1;
  }
  tag->setKeyType('C');
  const uint64_t bound = 1 + 1024ull * 1024 * 64;  // far beyond any walk the cursor allows
  auto guardedStep = [&](auto&& f) {
    try {
      f();
    } catch (const DbError&) {
      ++failures;
    }
  };
  guardedStep([&] {
    auto c = tag->cursor();
    uint64_t n = 0;
    for (bool ok = c->first(); ok; ok = c->next())
      if (++n > bound) std::abort();
  });
  guardedStep([&] {
    auto c = tag->cursor();
    uint64_t n = 0;
    for (bool ok = c->last(); ok; ok = c->prev())
      if (++n > bound) std::abort();
  });
  guardedStep([&] {
    auto c = tag->cursor();
    for (const char* probe : {"", "A", "M", "ZZZZ", "\x7f"}) {
      c->seek(probe, false);
      c->seek(probe, true);
    }
  });
  guardedStep([&] { (void)tag->keyCount(); });
  guardedStep([&] { (void)tag->verify(); });
  guardedStep([&] {
    std::string key(tag->spec().keyLength, 'Q');
    for (uint32_t r = 1; r <= 40; ++r) {
      key[0] = static_cast<char>('A' + r % 26);
      tag->insert(key, r);
    }
    for (uint32_t r = 1; r <= 40; r += 2) {
      key[0] = static_cast<char>('A' + r % 26);
      tag->remove(key, r);
    }
    tag->flush();
  });
  guardedStep([&] { tag->close(); });
  return failures;
}

}  // namespace orva::rdd::test
