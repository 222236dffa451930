// libFuzzer target (clang builds only): compile, type-test and evaluate arbitrary texts, and
// deserialize arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::xbase;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)typeOf(text, nullptr);
  Expression e;
  if (Expression::tryCompile(text, e)) {
    try {
      (void)serialize(e.eval(nullptr), kSerializeNumSize);
    } catch (const RuntimeError&) {
    }
  }
  Value v;
  if (deserialize(text, v)) (void)serialize(v);
  clearMemvars();
  return 0;
}
