// libFuzzer target (clang builds only): arbitrary bytes as a module; a module that loads runs
// each of its functions under an instruction budget. Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vm/machine.h"
#include "vm/module.h"
#include "xbase/error.h"
#include "xbase/memvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vm::Machine::current().setStepLimit(20000);
  try {
    auto m = vm::Module::load(bytes, "fuzz.hrb");
    for (const auto& f : m->functions()) {
      try {
        (void)m->call(f.name, std::vector<xbase::Value>{});
      } catch (const xbase::RuntimeError&) {
      }
    }
  } catch (const xbase::RuntimeError&) {
  }
  xbase::clearMemvars();
  return 0;
}
