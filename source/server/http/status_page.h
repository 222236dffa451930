// The live status page: one self-contained HTML document (no external resources) whose
// little script fetches the page again every few seconds and swaps in the new figures.
#pragma once

#include <string>
#include <string_view>

#include "server/http/status_snapshot.h"

namespace orva {

std::string statusPage(const StatusSnapshot& s);

// Text made safe for HTML element content and attribute values.
std::string htmlEscape(std::string_view text);

}  // namespace orva
