/*
 * Splits a file request into a two-digit code and its fields, resolves the path through
 * confinedPath and runs the operation that the code selects. orva_filef passes the text to run,
 * which tests the field count, then the path, then write permission, and hands longer work to the
 * helpers. A failed file operation is mostly reported as "+F;<error>;", a malformed request as
 * szErr2.
 */
#include "server/command/file.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/crypt_text.h"
#include "common/param_fields.h"
#include "common/wire_codec.h"
#include "server/client_path.h"
#include "server/command/set.h"
#include "server/command/request.h"
#include "server/file_ops.h"
#include "server/options.h"
#include "server/command/replies.h"
#include "server/registry/user_record.h"

namespace orva {

namespace {

// Reports the error of the file call just made, so call it before any other file operation.
std::string failed() { return "+F;" + std::to_string(fsError()) + ";"; }
std::string done(bool ok) { return ok ? "+T;0;" : failed(); }

// Codes refused up front to a user without write permission. "15" is not among them because it can
// read as well as set attributes; attributes() makes that check itself.
bool writeCode(std::string_view code) {
  return code == "02" || code == "03" || code == "05" || code == "07" || code == "13" || code == "14";
}

// An unsigned 32-bit decimal field; none when it is empty, not a number or too big.
std::optional<uint32_t> number(std::string_view field) {
  // Ten digits are enough for 4294967295 and keep n far below the 64-bit limit. "4294967296" also
  // has ten digits and is refused by the range test after the loop.
  if (field.empty() || field.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// The bytes of "13" and "14": after the fourth ";", a 4-byte length and that many bytes.
std::optional<std::string_view> binaryData(std::string_view request) {
  // For "14;a.dat;100;3;" the loop leaves at on the first length byte. Searching stops there, so a
  // ";" inside the data does no harm.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    at = request.find(';', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  if (request.size() - at < 4) return std::nullopt;
  const uint32_t n = getLe32(reinterpret_cast<const unsigned char*>(request.data() + at));
  // The length is compared with what remains, not added to at, so a huge value cannot wrap around.
  // Bytes behind the data are ignored.
  if (n > request.size() - at - 4) return std::nullopt;
  return request.substr(at + 4, n);
}

std::string partialRead(const std::string& path, std::string_view off, std::string_view count) {
  const auto offset = number(off);
  const auto length = number(count);
  if (!offset || !length) return szErr2;
  const auto bytes = orva_fileread(path, *offset, *length);
  if (!bytes) return failed();
  std::string reply = "+T;";
  // The length sent is that of the bytes read, which need not equal the count asked for.
  unsigned char n[4];
  putLe32(n, static_cast<uint32_t>(bytes->size()));
  reply.append(reinterpret_cast<const char*>(n), 4);
  // The reply ends with CR LF even when the bytes end with a line feed.
  return reply + *bytes + "\r\n";
}

std::string listing(std::string path, std::string_view attrText) {
  if (!path.empty() && path.back() == '/') path += "*.*";
  std::string entries;
  if (!orva_directory(path, attrText, entries)) return failed();
  return "+T;" + entries;
}

std::string attributes(UserRecord& user, const std::string& path, const ParamFields<3>& f) {
  // A missing or empty attribute field, or one starting with "-", asks for the current attributes.
  // Anything else sets them and is echoed as the client wrote it.
  if (f.count == 3 && !f.field[1].empty() && f.field[1][0] != '-') {
    if (orva_WriteDeny(user)) return szErrAcc;
    if (!setFileAttributes(path, attrEncode(f.field[1]))) return failed();
    return "+T;" + std::string(f.field[1]) + ";";
  }
  const auto attr = fileAttributes(path);
  if (!attr) return failed();
  return "+T;" + attrDecode(*attr) + ";";
}

std::string run(UserRecord& user, std::string_view request) {
  const ParamFields<3> f = splitParamFields<3>(request);
  const std::string_view code = f.first;
  if (f.count < 2 || code.size() != 2) return szErr2;
  const auto path = confinedPath(f.field[0], NameRule::File);
  if (!path) return szErr2;
  orva_SetUserEnv(&user);
  if (writeCode(code) && orva_WriteDeny(user)) return szErrAcc;

  if (code == "01") return fileExists(*path) ? "+T;" : "+F;";
  if (code == "02") return done(fileDelete(*path));
  if (code == "03") {
    if (f.count < 3 || f.field[1].empty()) return szErr2;
    const auto to = confinedPath(f.field[1], NameRule::File);
    if (!to) return szErr2;
    return done(fileRename(*path, *to));
  }
  if (code == "04") {
    // The reply is the output of orva_CryptText alone, without a "+T;" in front. Failures here
    // give szErr2, not the file error.
    const auto bytes = orva_memoread(*path);
    std::string framed;
    if (!bytes || orva_CryptText(framed, *bytes, bCryptTraf, szCryptKey) == 0) return szErr2;
    return framed;
  }
  if (code == "05") return done(dirCreate(*path));
  if (code == "06") return dirExists(*path) ? "+T;" : "+F;";
  if (code == "07") return done(dirRemove(*path));
  if (code == "10") {
    if (f.count < 4) return szErr2;
    return partialRead(*path, f.field[1], f.field[2]);
  }
  if (code == "11") {
    const auto size = orva_filesize(*path);
    return size ? "+T;" + std::to_string(*size) + ";" : failed();
  }
  if (code == "12") {
    if (f.count < 3) return szErr2;
    return listing(*path, f.field[1]);
  }
  if (code == "13" || code == "14") {
    // Both codes need all four fields, though "13" reads neither the third nor the fourth and "14"
    // reads just the third, its offset.
    if (f.count < 4) return szErr2;
    const auto data = binaryData(request);
    if (!data) return szErr2;
    if (code == "13") return done(orva_memowrite(*path, *data));
    const auto offset = number(f.field[1]);
    if (!offset) return szErr2;
    return done(orva_filewrite(*path, *data, *offset));
  }
  if (code == "15") return attributes(user, *path, f);
  return szErr2;
}

}  // namespace

void orva_filef(UserRecord& user, const char* params, uint32_t len) {
  // Has the shape of a file error, with 100 in the place of the error number.
  if (!bFileFunc) return answer(user, "+F;100;");
  answer(user, run(user, std::string_view(params, len)));
}

}  // namespace orva
