// A readable listing of a .hrb file: symbols (scope, link), then each function's pcode, one
// instruction a line with its offset, name and operand bytes (codeblock bodies indented).
#pragma once

#include <string>
#include <string_view>

#include "vm/hrb_file.h"

namespace orva::vm {

std::string dumpModule(const HrbFile& file);

}  // namespace orva::vm
