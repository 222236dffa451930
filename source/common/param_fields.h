// The splitting of a parameter text into fields ended by ";". It reads the text without
// changing it; the server's orva_GetParam and GETCMDITEM are built on it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orva {

// The first field and up to N more. `count` is the number of fields ended by ";", the first
// included, and N + 2 when all N are ended and yet another ";" follows. A last field without
// ";" is still filled in but not counted.
template <size_t N>
struct ParamFields {
  std::string_view first;
  std::array<std::string_view, N> field;
  int count = 0;
};

template <size_t N>
ParamFields<N> splitParamFields(std::string_view text) {
  ParamFields<N> p;
  size_t end = text.find(';');
  if (end == std::string_view::npos) return p;
  p.first = text.substr(0, end);
  p.count = 1;
  text.remove_prefix(end + 1);
  for (std::string_view& field : p.field) {
    end = text.find(';');
    if (end == std::string_view::npos) {
      field = text;
      return p;
    }
    field = text.substr(0, end);
    ++p.count;
    text.remove_prefix(end + 1);
  }
  if (text.find(';') != std::string_view::npos) p.count = static_cast<int>(N) + 2;
  return p;
}

}  // namespace orva
