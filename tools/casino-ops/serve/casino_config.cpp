/*
 * Turns one casino's key = value text into a checked CasinoConfig. LoadCasinoConfig reads the
 * file, works out its folder and hands both to ParseCasinoConfig, which fills a local result line
 * by line. Checks and defaults that depend on several keys run after the last line, so keys may
 * come in any order. The caller's config gets the result only when everything has passed.
 */
#include "casino_config.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace casino_ops {
namespace {

// Also drops the '\r' that getline leaves on lines ending in CRLF.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool ParseInt(const std::string& text, int min, int max, int* out) {
  if (text.empty()) return false;
  // strtol reports overflow only through errno and never clears it, so an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be the number: "80x" stops at 'x' and is refused.
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseDotted(const std::string& text, uint32_t* address) {
  in_addr parsed;
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

}  // namespace

std::string NameInRequestBytes(const std::string& utf8_name) {
  std::string bytes;
  for (size_t i = 0; i < utf8_name.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8_name[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8_name.size()) {
      // Joins the low 5 and 6 bits: "é" is C3 A9, so 0xC0 | 0x29 gives the single byte 0xE9.
      const unsigned code = ((c & 0x1Fu) << 6) | (utf8_name[i + 1] & 0x3Fu);
      // Codes 0x80 to 0x9F are control characters in Latin-1 but mostly printable ones in
      // Windows-1252, so they become '?' too.
      bytes.push_back(code >= 0xA0 && code < 0x100 ? static_cast<char>(code) : '?');
      i += 2;
    } else {
      // One '?' stands for a whole longer character: the loop below skips its continuation bytes.
      bytes.push_back('?');
      ++i;
      while (i < utf8_name.size() && (utf8_name[i] & 0xC0) == 0x80) ++i;
    }
  }
  return bytes;
}

// Addresses separated by commas or blanks, each written back in its usual
// form ("::1", "10.0.0.1"), so that it compares equal to a peer's address.
static bool ParseAddressList(const std::string& text, std::vector<std::string>* addresses) {
  std::string item;
  std::istringstream words(text);
  // Splitting at commas and then at blanks lets empty items such as "a,,b" vanish; an empty text
  // gives an empty list and true.
  while (std::getline(words, item, ',')) {
    std::istringstream blanks(item);
    std::string word;
    while (blanks >> word) {
      // 16 bytes hold an IPv6 address; an IPv4 one fills only the first 4.
      unsigned char bytes[16];
      char normal[INET6_ADDRSTRLEN];
      const int family = word.find(':') == std::string::npos ? AF_INET : AF_INET6;
      if (inet_pton(family, word.c_str(), bytes) != 1 ||
          inet_ntop(family, bytes, normal, sizeof(normal)) == nullptr) {
        return false;
      }
      addresses->push_back(normal);
    }
  }
  return true;
}

// On entry only config->source is read, for the messages; on failure *config stays as it was. A
// repeated key overrides the earlier value, except server and report_trusted_proxies, which
// append.
bool ParseCasinoConfig(const std::string& text, const std::string& folder, CasinoConfig* config,
                       std::string* error) {
  CasinoConfig result;
  result.source = config->source;
  // Kept apart from result until the end, so that the default name is resolved against the folder
  // just like a configured one.
  std::string report_log = "downloadfail.log";
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& message) {
    *error = result.source + ":" + std::to_string(number) + ": " + message;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The first '=' separates, so a value may itself contain '='.
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return fail("expected key = value");
    const std::string key = Trim(trimmed.substr(0, equals));
    const std::string value = Trim(trimmed.substr(equals + 1));
    if (key == "name") {
      result.name = value;
    } else if (key == "locator_port") {
      if (!ParseInt(value, 0, 65535, &result.locator_port)) return fail("bad port: " + value);
    } else if (key == "server_port") {
      if (!ParseInt(value, 0, 65535, &result.server_port)) return fail("bad port: " + value);
    } else if (key == "help_port") {
      if (!ParseInt(value, 0, 65535, &result.help_port)) return fail("bad port: " + value);
    } else if (key == "first_server") {
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos ||
          !ParseDotted(value.substr(0, colon), &result.first_server_address) ||
          result.first_server_address == 0 ||
          !ParseInt(value.substr(colon + 1), 0, 65535, &result.first_server_port)) {
        return fail("first_server must be a non-zero a.b.c.d:port: " + value);
      }
      result.has_first_server = true;
    } else if (key == "server") {
      if (value.empty() || value.size() > 255) return fail("server names take 1 to 255 bytes");
      result.servers.push_back(value);
    } else if (key == "cdn") {
      result.cdn = value;
    } else if (key == "error_servers") {
      if (!ParseInt(value, 0, 255, &result.error_servers)) return fail("bad code: " + value);
    } else if (key == "error_cdn") {
      if (!ParseInt(value, 0, 255, &result.error_cdn)) return fail("bad code: " + value);
    } else if (key == "report_log") {
      if (value.empty()) return fail("report_log is empty");
      report_log = value;
    } else if (key == "cdn_root") {
      result.cdn_root = value;
    } else if (key == "cdn_port") {
      if (!ParseInt(value, 0, 65535, &result.cdn_port)) return fail("bad port: " + value);
    } else if (key == "packages") {
      result.packages = value;
    } else if (key == "package_description") {
      result.package_description = value;
    } else if (key == "report_trusted_proxies") {
      if (!ParseAddressList(value, &result.report_trusted_proxies)) {
        return fail("report_trusted_proxies takes IPv4 and IPv6 addresses: " + value);
      }
    } else if (key == "package_port") {
      if (!ParseInt(value, 0, 65535, &result.package_port)) return fail("bad port: " + value);
    } else {
      return fail("unknown key: " + key);
    }
  }
  number = 0;
  if (result.name.empty()) return fail("no name");
  // Measured after conversion: "é" counts as one byte here, not the two it takes in UTF-8.
  if (NameInRequestBytes(result.name).size() > 250) return fail("name longer than 250 bytes");
  // Each server adds its length and one byte: two names of 8 bytes give 15 + 9 + 9 = 33.
  size_t list_size = 15;
  for (const std::string& server : result.servers) list_size += 1 + server.size();
  if (list_size > 255 || result.servers.size() > 255) {
    return fail("the server list does not fit a 255-byte locator reply");
  }
  if (result.cdn.size() > 251) return fail("cdn longer than 251 bytes");
  result.report_log =
      report_log[0] == '/' || folder.empty() ? report_log : folder + "/" + report_log;
  if (!result.cdn_root.empty() && result.cdn_root[0] != '/' && !folder.empty()) {
    result.cdn_root = folder + "/" + result.cdn_root;
  }
  auto resolve = [&folder](std::string* path) {
    if (!path->empty() && (*path)[0] != '/' && !folder.empty()) *path = folder + "/" + *path;
  };
  resolve(&result.packages);
  resolve(&result.package_description);
  // Must follow the resolving above: packages already carries the folder here, and resolving this
  // default as well could add a relative folder twice.
  if (!result.packages.empty() && result.package_description.empty()) {
    result.package_description = result.packages + "/publish.ini";
  }
  // Negative means the key was not given, since ParseInt accepts nothing below 0 for it. The
  // default server_port gives 15000 + 2052 = 17052; the highest that still fits is 63483.
  if (result.package_port < 0) {
    result.package_port = result.server_port + 2052;
    if (result.package_port > 65535) return fail("server_port + 2052 is not a port");
  }
  *config = result;
  return true;
}

bool LoadCasinoConfig(const std::string& path, CasinoConfig* config, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const size_t slash = path.rfind('/');
  // A bare file name lies in the current directory, hence ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  // Must be set before parsing, which takes the path for its messages from here.
  config->source = path;
  return ParseCasinoConfig(text.str(), folder, config, error);
}

}  // namespace casino_ops
