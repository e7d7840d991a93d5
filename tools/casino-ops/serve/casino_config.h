// One casino's settings for `casino-ops serve`, read from a config file.
//
// Format: UTF-8 text, one `key = value` per line; blank lines and lines whose
// first non-blank character is '#' are ignored; blanks around key and value are
// dropped. Keys (README.md has the full description):
//   name          display name, as the installer sends it (required)
//   locator_port  TCP port of the locator service (default 20000; 0 = any free)
//   first_server  numeric first server "a.b.c.d:port" (optional)
//   server_port   port of the servers listed by name (default 15000)
//   server        a server listed by name (dotted address or host name); repeat
//                 the key for each, in order
//   cdn           content-network address of text replies (default empty)
//   error_servers error code answered to server requests instead of the list
//                 (0 = none, the default)
//   error_cdn     error code answered to text requests (0 = none)
//   help_port     port of the failure-report receiver (default 80; 0 = any free)
//   report_log    file that records the reports (default "downloadfail.log";
//                 relative to the config file's folder)
//   cdn_root      folder served over HTTP as the content network (default
//                 empty: no CDN service; relative to the config file's folder)
//   cdn_port      port of that HTTP service (default 8080; 0 = any free)
//   packages      package folders served by the package server, the same folder
//                 `casino-ops publish --packages` reads (default empty: no
//                 package server; relative to the config file's folder)
//   package_description  the publish description of those packages (default
//                 publish.ini in the packages folder)
//   report_trusted_proxies  addresses (comma- or blank-separated) of proxies
//                 in front of the report receiver; a request from one of them
//                 is counted for the client its X-Forwarded-For names
//                 (default none)
//   package_port  port of the package server (default server_port + 2052, where
//                 the installer looks for it; 0 = any free)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace casino_ops {

struct CasinoConfig {
  std::string source;  // the config file's path, for messages
  std::string name;
  int locator_port = 20000;
  bool has_first_server = false;
  uint32_t first_server_address = 0;  // host order
  int first_server_port = 0;
  int server_port = 15000;
  std::vector<std::string> servers;
  std::string cdn;
  int error_servers = 0;
  int error_cdn = 0;
  int help_port = 80;
  std::string report_log;  // resolved path
  std::string cdn_root;    // resolved path; empty: no CDN service
  int cdn_port = 8080;
  std::string packages;                             // resolved path; empty: no package server
  std::string package_description;                  // resolved path
  int package_port = -1;                            // after parsing: server_port + 2052 unless set
  std::vector<std::string> report_trusted_proxies;  // addresses in their usual form
};

// Parses config text; `folder` resolves a relative report_log. False with a
// message naming the line when the text is not a valid casino description
// (unknown key, bad number, missing name, or replies that would not fit a
// 255-byte locator message).
bool ParseCasinoConfig(const std::string& text, const std::string& folder, CasinoConfig* config,
                       std::string* error);

// Reads and parses the file at `path`.
bool LoadCasinoConfig(const std::string& path, CasinoConfig* config, std::string* error);

// The display name as the installer's request carries it (Windows-1252 bytes;
// characters outside Latin-1 become '?').
std::string NameInRequestBytes(const std::string& utf8_name);

}  // namespace casino_ops
