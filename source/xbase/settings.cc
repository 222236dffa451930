/*
 * Keeps one settings object per thread and holds its date format and century flag in step: a new
 * format sets the flag, and a changed flag rewrites the format's year run. Formatting code reads a
 * format widened on the fly, which leaves the stored one as it was.
 */
#include "xbase/settings.h"
#include "common/ascii.h"

#include <cctype>

namespace orva::xbase {

ThreadSettings& threadSettings() {
  thread_local ThreadSettings settings;
  return settings;
}

namespace {

int yearDigits(std::string_view f) {
  int n = 0;
  for (char c : f)
    if (c == 'Y' || c == 'y') ++n;
  return n;
}

// hb_setSetCentury's rewrite of a format for the new century setting.
std::string rewriteForCentury(std::string_view format, bool on) {
  std::string f(format);
  int yStart = -1, yStop = -1;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = asciiUpper(f[i]);
    if (c == 'Y') {
      if (yStart == -1) yStart = static_cast<int>(i);
    } else if (yStart > -1 && yStop == -1) {
      yStop = static_cast<int>(i);
    }
    f[i] = c;
  }
  // Without any Y both bounds become 0 and the year lands in front: "dd.mm" switched on gives
  // "YYYYDD.MM".
  if (yStart < 0) {
    yStart = 0;
    yStop = 0;
  } else if (yStop < 0) {
    yStop = static_cast<int>(f.size());
  }
  std::string out = f.substr(0, static_cast<size_t>(yStart));
  out += on ? "YYYY" : "YY";
  out += f.substr(static_cast<size_t>(yStop));
  return out;
}

}  // namespace

void setDateFormat(std::string_view format) {
  ThreadSettings& s = threadSettings();
  s.dateFormat = std::string(format);
  s.century = yearDigits(format) >= 4;
}

void setCentury(bool on) {
  ThreadSettings& s = threadSettings();
  // Rewriting only on a change keeps the stored text, including its letter case, when the same
  // setting is repeated.
  if (s.century != on) s.dateFormat = rewriteForCentury(s.dateFormat, on);
  s.century = on;
}

std::string effectiveDateFormat() {
  const ThreadSettings& s = threadSettings();
  if (s.century && yearDigits(s.dateFormat) < 4) return rewriteForCentury(s.dateFormat, true);
  return s.dateFormat;
}

}  // namespace orva::xbase
