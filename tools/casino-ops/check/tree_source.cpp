/*
 * Opens a published tree from a folder or over HTTP and hands out its files by their URL-encoded
 * names. MakeTreeSource picks the kind of source from the start of the location and strips
 * trailing slashes, so that Fetch can join names with a single one. A folder source returns the
 * path of the file in place, while an HTTP source downloads into the caller's scratch path and
 * returns that. A local path is set only when the outcome is kFetched. A later HTTP fetch with the
 * same scratch path overwrites the earlier file.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>

#include "cdn_check.h"
#include "library/ascii.h"

namespace casino_ops {
namespace {

// Percent-decoding; false for a malformed escape.
bool PercentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text. In "a%20b" the sign is at 1 and 1 + 2 is below 5,
    // giving 2 * 16 + 0 = 32, a space; in "a%2" the sum reaches the size 3 and the name is
    // refused.
    if (i + 2 >= text.size() || Library::HexDigitValue(text[i + 1]) < 0 ||
        Library::HexDigitValue(text[i + 2]) < 0) {
      return false;
    }
    out->push_back(static_cast<char>(Library::HexDigitValue(text[i + 1]) * 16 +
                                     Library::HexDigitValue(text[i + 2])));
    i += 2;
  }
  return true;
}

// Errors that mean the location itself gave no usable answer (no connection, or
// no trusted TLS session), as opposed to a request that went wrong.
bool NoAnswer(httplib::Error error) {
  // Failures outside this list, such as a read that breaks off, count against the one file
  // requested and not against the whole location.
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return true;
    default:
      return false;
  }
}

class FolderSource : public TreeSource {
 public:
  explicit FolderSource(std::string folder) : folder_(std::move(folder)) {}

  FetchOutcome Fetch(const std::string& url_path, const std::string&, std::string* local_path,
                     std::string* why) override {
    std::string decoded;
    // A decoded zero byte would end the C string given to stat early, so a different path would be
    // looked up than the one examined here.
    if (!PercentDecode(url_path, &decoded) || decoded.find('\0') != std::string::npos) {
      *why = "malformed name";
      return FetchOutcome::kMissing;
    }
    // A remote name that climbs out of the tree names nothing an HTTP server
    // would serve.
    size_t start = 0;
    // The segments are examined after decoding, so "%2e%2e" is caught like "..". In "a//b" the
    // empty segment ends at 2, before the end of the name, and is refused; the empty segment after
    // a trailing slash passes and is left to the regular-file test below.
    while (start <= decoded.size()) {
      size_t end = decoded.find('/', start);
      if (end == std::string::npos) end = decoded.size();
      const std::string segment = decoded.substr(start, end - start);
      if (segment == ".." || segment == "." || (segment.empty() && end != decoded.size()) ||
          decoded.find('\\') != std::string::npos) {
        *why = "not a plain path below the tree";
        return FetchOutcome::kMissing;
      }
      start = end + 1;
    }
    const std::string path = folder_ + "/" + decoded;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      *why = "missing";
      return FetchOutcome::kMissing;
    }
    *local_path = path;
    return FetchOutcome::kFetched;
  }
  std::string Describe() const override { return folder_; }

 private:
  std::string folder_;
};

class HttpSource : public TreeSource {
 public:
  // client_ is built from the member origin_, not from the moved-from parameter, so origin_ must
  // stay declared before client_.
  HttpSource(std::string origin, std::string base_path)
      : origin_(std::move(origin)), base_path_(std::move(base_path)), client_(origin_) {
    client_.set_connection_timeout(10, 0);
    client_.set_read_timeout(30, 0);
    client_.set_keep_alive(true);
  }

  FetchOutcome Fetch(const std::string& url_path, const std::string& scratch,
                     std::string* local_path, std::string* why) override {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    if (!out) {
      *why = "cannot write " + scratch;
      return FetchOutcome::kMissing;
    }
    // The name is sent as the lists write it, still encoded; decoding it here would change names
    // that contain escaped characters.
    const std::string target = base_path_ + "/" + url_path;
    // The body goes to disk piece by piece, so large archives are not held in memory. Returning
    // false after a failed write cancels the request, which then ends as kMissing through the
    // error branch.
    auto result = client_.Get(target.c_str(), [&out](const char* data, size_t length) {
      out.write(data, static_cast<std::streamsize>(length));
      return static_cast<bool>(out);
    });
    if (!result) {
      *why = "request failed: " + httplib::to_string(result.error());
      return NoAnswer(result.error()) ? FetchOutcome::kUnreachable : FetchOutcome::kMissing;
    }
    // The body of an error page has been written to the scratch file by now; only this test keeps
    // it from being taken for the requested file.
    if (result->status != 200) {
      *why = "HTTP " + std::to_string(result->status);
      return FetchOutcome::kMissing;
    }
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here after a
    // complete download.
    out.close();
    if (!out) {
      *why = "cannot write " + scratch;
      return FetchOutcome::kMissing;
    }
    *local_path = scratch;
    return FetchOutcome::kFetched;
  }
  std::string Describe() const override { return origin_ + base_path_; }

 private:
  std::string origin_;
  std::string base_path_;
  httplib::Client client_;
};

}  // namespace

std::unique_ptr<TreeSource> MakeTreeSource(const std::string& location, std::string* error) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (location.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t slash = location.find('/', prefix.size());
    const std::string origin = location.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : location.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return std::make_unique<HttpSource>(origin, path);
  }
  struct stat info {};
  if (::stat(location.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = location + " is neither a folder nor an http:// or https:// URL";
    return nullptr;
  }
  // A lone "/" is kept, since stripping it would leave an empty folder name.
  std::string folder = location;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return std::make_unique<FolderSource>(folder);
}

}  // namespace casino_ops
