// The configuration object: reads "orvadb.ini" from the program directory and applies it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ini_reader.h"

namespace orva {

class HApp {
 public:
  int nPort = 2812;
  std::optional<std::string> ip;
  int nTimeOut = -1;
  int nStatusPort = 0;                 // the HTTP status listener; 0: off
  std::string statusIp = "127.0.0.1";
  std::string DataPath;
  std::string LogFile;
  bool lLower = false;
  bool lFileFunc = false;
  bool lAnyExt = false;
  bool lShare = false;
  bool lNoSaveWA = false;
  int nDriver = 0;
  bool lPass4M = false;
  bool lPass4L = false;
  bool lPass4D = false;
  std::string cPassName = "orva_users";
  bool lCryptTraffic = false;
  std::optional<std::string> cTrigger;
  std::optional<std::string> cPendingTrigger;

  // Reads `<programDir>orvadb.ini` (when it exists) and applies every option.
  static HApp New(const std::string& programDir);

  // Applies already-read sections (New without the file; tests use it directly).
  static HApp fromSections(const std::vector<IniSection>& sections, const std::string& programDir);
};

// The runtime's VAL() of a text: leading blanks, a sign, digits and a fraction; 0 without digits.
double xbaseVal(const std::string& text);

}  // namespace orva
