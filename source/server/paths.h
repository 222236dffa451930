// Native path forms. The server runs where "/" separates directories; clients may send either
// separator, and every "\" is turned into "/".
#pragma once

#include <string>

namespace orva {

// Every "\" in `text` becomes "/", in place.
void orva_NativeSep(std::string& text);

// The server path of a client file name: the data directory (when set) followed by the name
// less a drive prefix and leading separators, in native form. Returns false (and an empty
// result) when the name has a ".." component, which could leave the data directory.
bool orva_DataPath(const std::string& clientName, std::string& out);

}  // namespace orva
