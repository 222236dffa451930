// The configuration object: reads "orvadb.ini" from the program directory into the server's
// options and the further settings of the start-up. Reading changes nothing outside the
// object; the start-up applies it (loadConfiguration).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ini_reader.h"
#include "server/options.h"

namespace orva {

class HApp : public ServerOptions {
 public:
  int nPort = 2812;
  std::optional<std::string> ip;
  int nTimeOut = -1;
  int nStatusPort = 0;  // the HTTP status listener; 0: off
  std::string statusIp = "127.0.0.1";
  std::string LogFile;  // LOGPATH with a trailing "/" (the last one that was not empty)
  bool lLower = false;
  std::string cPassName = "orva_users";
  // CRYPT_KEY or CRYPT_KEY_FILE, whichever came last. Never logged.
  std::optional<std::string> cCryptKey;
  std::optional<std::string> cCryptKeyFile;
  std::vector<DatabaseEntry> databases;  // the [DATABASE] sections, in file order

  // Reads `<programDir>orvadb.ini` (when it exists).
  static HApp New(const std::string& programDir);
  // Reads already-read sections (New without the file; tests use it directly).
  static HApp fromSections(const std::vector<IniSection>& sections);
};

// The runtime's VAL() of a text: leading blanks, a sign, digits and a fraction; 0 without digits.
double xbaseVal(const std::string& text);

}  // namespace orva
