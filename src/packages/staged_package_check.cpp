/*
 * Compares a staged package with its signed statement and returns the first problem found. The
 * statement's raw bytes are read and their signature verified before they are parsed, so nothing
 * in the text is acted on until a key vouches for it. The staging folder is then listed and
 * matched against the statement, and last each named file is hashed, from staging if present there
 * and otherwise from the install folder. The file helpers return false on failure, and the main
 * check turns that into an outcome.
 */
#include "packages/staged_package_check.h"

#include <map>
#include <memory>
#include <string>

#include "library/ascii.h"
#include "library/os_file.h"
#include "library/path.h"

namespace PackageManagement {

namespace {

namespace Os = Library::Os;

// Large reads keep the hashing near the disk's speed; one buffer per check.
constexpr uint32_t kReadChunk = 1u << 20;

// Owns one read handle and closes it when the scope ends, so the early returns in the readers
// below leak nothing. Copying is deleted because two owners would close the same handle twice.
class OwnedFile {
 public:
  explicit OwnedFile(const Library::String& path)
      : handle_(Os::OpenFile(path.Text(), Os::kAccessRead, Os::Creation::kOpenExisting,
                             Os::Sharing::kRead)) {}
  ~OwnedFile() {
    if (handle_ != Os::kInvalidHandle) Os::CloseFile(handle_);
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  bool IsOpen() const { return handle_ != Os::kInvalidHandle; }
  Os::FileHandle get() const { return handle_; }

 private:
  Os::FileHandle handle_;
};

// The whole file when it holds at most `limit` bytes; false otherwise.
bool ReadSmallFile(const Library::String& path, size_t limit, std::string* bytes) {
  bytes->clear();
  OwnedFile file(path);
  if (!file.IsOpen()) return false;
  char chunk[4096];
  for (;;) {
    uint32_t done = 0;
    if (!Os::ReadFile(file.get(), chunk, sizeof(chunk), &done)) return false;
    if (done == 0) return true;
    // Tested before appending, so the string never grows past the limit. With a limit of 5000, a
    // first read of 4096 and a second of 904 are accepted, while a second of 905 makes 5001 and
    // fails.
    if (bytes->size() + done > limit) return false;
    bytes->append(chunk, done);
  }
}

Library::String WindowsRelative(const std::string& path) {
  Library::String wide = Library::FromUtf8(path.c_str());
  wide.Replace(Library::String(L"/"), Library::String(L"\\"));
  return wide;
}

// Every file below `folder`, as a '/' path relative to the staging folder
// (`prefix` ends with '/' or is empty). A link is reported as a file, so that
// it is refused rather than followed. False when a listing fails.
bool ListFiles(const Library::String& folder, const std::string& prefix,
               std::vector<std::string>* files, int depth) {
  // Bounds the recursion. The staging folder itself is depth 0, so a folder nested 65 levels down
  // makes the whole listing fail instead of being skipped.
  if (depth > 64) return false;
  Library::Path pattern(folder);
  pattern.Join(Library::String(L"*"));
  Os::FolderListing listing;
  bool more = listing.Open(pattern.Text());
  // A folder with no match at all counts as an empty one and succeeds; any other error means the
  // folder could not be listed.
  if (!more) return Os::LastError() == Os::kErrorFileNotFound;
  for (; more; more = listing.Next()) {
    const Library::String& name = listing.Name();
    if (name.Compare(L".") == 0 || name.Compare(L"..") == 0) continue;
    const std::string relative = prefix + Library::ToUtf8(name.Text());
    if (listing.IsDirectory() && !listing.IsLink()) {
      if (!ListFiles(Library::Path(folder).Joined(name).Str(), relative + "/", files, depth + 1)) {
        return false;
      }
    } else {
      files->push_back(relative);
    }
  }
  // Next returns false both at the end and on failure, and only the error code tells them apart.
  // Nothing that could overwrite the code may come between the loop and this line.
  return Os::LastError() == Os::kErrorNoMoreFiles;
}

}  // namespace

const char* PackageCheckName(PackageCheck check) {
  switch (check) {
    case PackageCheck::kVerified:
      return "verified";
    case PackageCheck::kNoStatement:
      return "no statement";
    case PackageCheck::kBadSignature:
      return "bad signature";
    case PackageCheck::kBadStatement:
      return "bad statement";
    case PackageCheck::kWrongPackage:
      return "wrong package";
    case PackageCheck::kExtraFile:
      return "extra file";
    case PackageCheck::kMissingFile:
      return "missing file";
    case PackageCheck::kFileMismatch:
      return "file mismatch";
    case PackageCheck::kUnreadableFile:
      return "unreadable file";
  }
  // Reached only for a number outside the enumerators. The switch has no default, so a compiler
  // can warn when a new outcome lacks a name.
  return "unknown";
}

bool HashFile(const Library::String& path, uint64_t* size, Sha256* digest) {
  OwnedFile file(path);
  if (!file.IsOpen()) return false;
  // On the heap, because a buffer of 1 MiB could use up a thread's whole stack.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
  Sha256Hasher hasher;
  uint64_t total = 0;
  for (;;) {
    uint32_t done = 0;
    if (!Os::ReadFile(file.get(), buffer.get(), kReadChunk, &done)) return false;
    if (done == 0) break;
    hasher.Update(buffer.get(), done);
    total += done;
  }
  *size = total;
  return hasher.Finish(digest);
}

bool CheckSignedFile(const Library::String& path, const std::vector<PublicKey>& keys) {
  std::string bytes;
  std::string signature;
  Library::String signature_path(path);
  signature_path.Append(Library::String(L".sig"));
  // The signature's limit is only an upper bound here: a shorter .sig file is still read, and its
  // real length goes to VerifySignature with the bytes.
  if (!ReadSmallFile(path, kMaxStatementBytes, &bytes) ||
      !ReadSmallFile(signature_path, kSignatureBytes, &signature)) {
    return false;
  }
  return VerifySignature(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                         keys);
}

PackageCheck CheckStagedPackage(const Library::String& staging_folder,
                                const Library::String& install_folder,
                                const Library::String& package,
                                const std::vector<PublicKey>& keys) {
  const std::string name = Library::ToUtf8(package.Text());
  const Library::Path staging(staging_folder);
  std::string text;
  std::string signature;
  if (!ReadSmallFile(staging.Joined(WindowsRelative(StatementPath(name))).Str(), kMaxStatementBytes,
                     &text) ||
      !ReadSmallFile(staging.Joined(WindowsRelative(SignaturePath(name))).Str(), kSignatureBytes,
                     &signature)) {
    return PackageCheck::kNoStatement;
  }
  const uint8_t* text_bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Covers the exact bytes read from disk, before parsing, so even a change in line endings
  // invalidates the signature.
  if (!VerifySignature(text_bytes, text.size(), reinterpret_cast<const uint8_t*>(signature.data()),
                       signature.size(), keys)) {
    return PackageCheck::kBadSignature;
  }
  PackageStatement statement;
  if (ParseStatement(text_bytes, text.size(), &statement) != StatementError::kNone) {
    return PackageCheck::kBadStatement;
  }
  // A valid signature proves only that a key signed this text, not that it belongs here; without
  // this test, another package's signed statement could be used under this name.
  if (Library::LowerAscii(statement.package) != Library::LowerAscii(name))
    return PackageCheck::kWrongPackage;

  // Nothing may be staged that the statement does not name.
  std::map<std::string, const StatementFile*> by_path;  // lower-case path
  // Keys are lower-cased so that "Data/A.bin" and "data/a.bin" meet as one file. The pointers
  // refer to elements of statement.files, which must stay unchanged while the map is in use.
  for (const StatementFile& file : statement.files) by_path[Library::LowerAscii(file.path)] = &file;
  std::vector<std::string> staged;
  if (!ListFiles(staging_folder, std::string(), &staged, 0)) return PackageCheck::kUnreadableFile;
  const std::string own_statement = Library::LowerAscii(StatementPath(name));
  const std::string own_signature = Library::LowerAscii(SignaturePath(name));
  std::map<std::string, bool> is_staged;
  for (const std::string& path : staged) {
    const std::string lower = Library::LowerAscii(path);
    // These two files are skipped before the lookup, since a statement that does not list itself
    // would otherwise be reported as having an extra file.
    if (lower == own_statement || lower == own_signature) continue;
    if (by_path.count(lower) == 0) return PackageCheck::kExtraFile;
    is_staged[lower] = true;
  }

  for (const StatementFile& file : statement.files) {
    const Library::String relative = WindowsRelative(file.path);
    // The staged copy takes precedence, as it is the one about to be installed. If the statement
    // names a.bin and b.bin and only a.bin is staged, a.bin is hashed in staging and b.bin in the
    // install folder.
    const bool here = is_staged.count(Library::LowerAscii(file.path)) != 0;
    const Library::Path path =
        here ? staging.Joined(relative) : Library::Path(install_folder).Joined(relative);
    // Staged files are known to exist from the listing, so only the installed copy needs this
    // test. It keeps an absent file apart from one that exists but cannot be read.
    if (!here && !Library::IsFile(path)) return PackageCheck::kMissingFile;
    uint64_t size = 0;
    Sha256 digest{};
    if (!HashFile(path.Str(), &size, &digest)) return PackageCheck::kUnreadableFile;
    if (size != file.size || digest != file.sha256) return PackageCheck::kFileMismatch;
  }
  return PackageCheck::kVerified;
}

}  // namespace PackageManagement
