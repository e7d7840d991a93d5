/*
 * Brings an output tree in line with a description, rewriting only what differs from the tree's
 * present content. Publisher scans and checks the input, then handles one package at a time: its
 * files, its manifest, its whole archive. Each package leaves a ListEntry behind, and the package
 * list is built from these at the end, because it needs the final versions and archive checksums.
 * TreeWriter does the disk work below the output folder and shares one PublishResult with
 * Publisher, so a step that fails leaves its message there and returns false, which ends the run.
 */
#include "cdn_publisher.h"

#include <zlib.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "cdn/cdn_schema.h"
#include "cdn/ini_reader.h"
#include "cdn/package_manager.h"
#include "cdn/protected_text.h"
#include "library/string.h"
#include "package_scan.h"
#include "publish_names.h"
#include "zip_files.h"

namespace casino_ops {

namespace {

namespace fs = std::filesystem;

namespace List = CdnSchema::List;
namespace Manifest = CdnSchema::Manifest;

// Appended to the target's own path, so the temporary file lies in the same folder and the final
// rename stays within one file system.
constexpr char kTempSuffix[] = ".publish-tmp";

// One file line of a manifest, as published.
struct ManifestEntry {
  std::string local_file;   // '\' between folders
  std::string remote_file;  // URL-encoded, '/' between folders
  uint64_t size = 0;
  uint32_t crc = 0;
  // Lets PublishPackage compare whole entry vectors. The comparison is exact, so a local name that
  // differs only in case counts as a change.
  bool operator==(const ManifestEntry& other) const {
    return local_file == other.local_file && remote_file == other.remote_file &&
           size == other.size && crc == other.crc;
  }
};

// A manifest read back from the tree.
struct PublishedManifest {
  std::map<std::string, std::string> header;  // the [Manifest] values
  std::vector<ManifestEntry> entries;
};

std::string WindowsPath(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

std::string Utf8(const Library::String& text) { return Library::ToUtf8(text.Text()); }

// The INI lines the publisher writes: "[name]" and "key=value", each ending in CR LF.
std::string SectionLine(const std::string& name) { return "[" + name + "]\r\n"; }
std::string Line(const CdnSchema::IniName& key, const std::string& value) {
  return std::string(key.text) + "=" + value + "\r\n";
}

bool IsAscii(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // as ASCII. 0x7F is above the limit too and sends the text to UTF-16.
    if (static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// INI bytes: ASCII as it is, anything else as UTF-16LE with its mark (the
// installer reads both; 8-bit text would depend on the player's code page).
std::string IniBytes(const std::string& utf8_text) {
  if (IsAscii(utf8_text)) return utf8_text;
  const Library::String wide = Library::FromUtf8(utf8_text.c_str());
  std::string bytes("\xFF\xFE");
  for (int32_t i = 0; i < wide.Length(); ++i) {
    // Writes the low 16 bits of each unit, low byte first: U+00E9 becomes the bytes E9 00.
    const auto unit = static_cast<uint32_t>(wide.Text()[i]);
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

std::string CurrentUtcTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Returns false when the file can't be opened, which WriteIfChanged takes as "not there yet". An
// empty file gives true and empty bytes.
bool ReadWholeFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *bytes = content.str();
  return true;
}

// Disk access below one root folder. Paths are relative to it with '/' separators. The methods
// that write put their message into the borrowed result, which must outlive this object; the Holds
// methods only answer yes or no and set no error.
class TreeWriter {
 public:
  TreeWriter(const fs::path& root, PublishResult* result) : root_(root), result_(result) {}

  fs::path Path(const std::string& relative) const { return root_ / relative; }

  // Moves a finished temporary file into place and records the write.
  bool Commit(const fs::path& temporary, const std::string& relative) {
    std::error_code failure;
    fs::rename(temporary, Path(relative), failure);
    if (failure) {
      // The message is built before the temporary file is removed, because remove reuses the same
      // error variable and would overwrite the reason.
      result_->error = "cannot write " + Path(relative).string() + ": " + failure.message();
      fs::remove(temporary, failure);
      return false;
    }
    result_->written.push_back(relative);
    return true;
  }

  bool MakeParent(const std::string& relative) {
    std::error_code failure;
    // A folder that exists already is no error, so this can be called for each file without
    // checking first.
    fs::create_directories(Path(relative).parent_path(), failure);
    if (failure) {
      result_->error =
          "cannot create the folder of " + Path(relative).string() + ": " + failure.message();
      return false;
    }
    return true;
  }

  // Writes bytes to relative (through a temporary file) unless it holds them already.
  bool WriteIfChanged(const std::string& relative, const std::string& bytes) {
    std::string existing;
    // A missing file and one with other content both fall through to the write. Unchanged content
    // returns before anything is recorded in the written list.
    if (ReadWholeFile(Path(relative), &existing) && existing == bytes) return true;
    if (!MakeParent(relative)) return false;
    const fs::path temporary = Path(relative + kTempSuffix);
    {
      // The inner block closes the stream, and so flushes it, before Commit renames the file.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        result_->error = "cannot write " + temporary.string();
        return false;
      }
    }
    return Commit(temporary, relative);
  }

  // Writes an archive of entries to relative (through a temporary file).
  bool WriteArchive(const std::string& relative, const std::vector<ZipInput>& entries) {
    // Replaces the archive without looking at the old one; callers compare the content first and
    // call this only when it differs.
    if (!MakeParent(relative)) return false;
    const fs::path temporary = Path(relative + kTempSuffix);
    if (!WriteZip(temporary, entries, &result_->error)) return false;
    return Commit(temporary, relative);
  }

  // Whether relative is an archive holding exactly `name` with this size and CRC.
  bool HoldsArchiveOf(const std::string& relative, const std::string& name, uint64_t size,
                      uint32_t crc) const {
    std::vector<ZipEntryInfo> entries;
    // Compares what ListZip reports, without unpacking. The entry count must be exactly one, so an
    // archive with an extra file is not accepted.
    return ListZip(Path(relative), &entries) && entries.size() == 1 && entries[0].name == name &&
           entries[0].size == size && entries[0].crc == crc;
  }

  // Whether relative is a file with this size and CRC.
  bool HoldsFileOf(const std::string& relative, uint64_t size, uint32_t crc) const {
    uint32_t actual_crc = 0;
    uint64_t actual_size = 0;
    // The two values are looked at only after FileCrcAndSize succeeded; a missing file therefore
    // counts as not held.
    return FileCrcAndSize(Path(relative), &actual_crc, &actual_size) && actual_size == size &&
           actual_crc == crc;
  }

 private:
  fs::path root_;
  PublishResult* result_;
};

// Whether inner is outer or lies below it (both absolute and normal).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Compares folder by folder rather than as text, so /a/bc is not within /a/b, while /a/b/c is.
  // Equal paths count as within each other.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;  // the trailing "" of a path ending in a separator
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

// Without a '/', rfind gives npos and adding 1 wraps to 0, so the whole name is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool EndsWithZip(const std::string& name) {
  const std::string lower = LowerAscii(name);
  // Case is ignored, so "A.ZIP" counts. The length test comes first because size() - 4 would wrap
  // around for a shorter name.
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
}

ZipInput InputOf(const SourceFile& file, const std::string& name) {
  ZipInput input;
  input.name = name;
  // An empty source means that the file's content is held in memory in bytes; otherwise only the
  // path is passed on and WriteZip gets the content from there. The name is the entry's name
  // inside the archive, which callers choose.
  if (file.source.empty()) {
    input.bytes = file.bytes;
  } else {
    input.source = file.source;
  }
  return input;
}

// The manifest of package `name` as it was last published, if any.
bool ReadPublishedManifest(const fs::path& archive, const std::string& name,
                           PublishedManifest* manifest) {
  std::string bytes;
  // An absent or unreadable manifest archive gives false, and the package is then handled as one
  // published for the first time.
  if (!ReadZipEntry(archive, name + ".ini", &bytes)) return false;
  IniDocument ini;
  ini.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (const CdnSchema::IniName& key : Manifest::kHeaderKeys) {
    manifest->header[key.text] =
        Utf8(ini.GetString(Manifest::kSection.wide, key.wide, L"", key.units));
  }
  const uint32_t count = ReadManifestHeader(ini).file_count;
  // Entries are numbered from 1, as ManifestText writes them. The second limit keeps a file count
  // larger than the document's sections from running the loop on.
  for (uint32_t i = 1; i <= count && i <= ini.SectionCount(); ++i) {
    const PackageFileEntry read = ReadManifestEntry(ini, i);
    manifest->entries.push_back(
        ManifestEntry{Utf8(read.local_file), Utf8(read.remote_file), read.size, read.crc});
  }
  return true;
}

// The version to publish: the description's, or "+r<n>" after it when the
// content changed while the description's version stayed.
std::string NextVersion(const std::string& wanted, const std::string& published) {
  // With "1.2" wanted: nothing published gives "1.2", "1.2" gives "1.2+r2", "1.2+r2" gives
  // "1.2+r3", and an unrelated "1.1+r4" gives "1.2". A suffix that is not a plain number, as in
  // "1.2+rc", also gives "1.2".
  if (published.empty()) return wanted;
  int revision = 0;
  if (published == wanted) {
    revision = 1;
  } else {
    const std::string prefix = wanted + "+r";
    if (published.compare(0, prefix.size(), prefix) != 0) return wanted;
    const std::string digits = published.substr(prefix.size());
    // The limit of six digits keeps std::stoi within the range of int, so it can't throw here.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return wanted;
    }
    revision = std::stoi(digits);
  }
  return wanted + "+r" + std::to_string(revision + 1);
}

bool IsVersionOf(const std::string& wanted, const std::string& published) {
  // The + 2 covers the "+r". Having that prefix is not enough: NextVersion returns the wanted
  // version itself when the rest is no revision number, so "1.2+rc" is not a version of "1.2" but
  // "1.2+r3" is.
  return published == wanted || (published.compare(0, wanted.size() + 2, wanted + "+r") == 0 &&
                                 NextVersion(wanted, published) != wanted);
}

// What the package list says about one package.
struct ListEntry {
  std::string name;
  std::string version;
  std::string remote_folder;
  // This and crc describe the package's whole archive file, while total_size is the size the scan
  // gave for the package.
  uint64_t zipped_size = 0;
  uint64_t total_size = 0;
  uint32_t crc = 0;
  // Items of the form name(version) joined by commas, empty without requirements. Run fills it in
  // once all packages have their versions.
  std::string require;
};

// One object serves one run. It keeps references to the description and the options, so both must
// outlive it.
class Publisher {
 public:
  Publisher(const PublishDescription& description, const PublishOptions& options,
            PublishResult* result)
      : description_(description),
        options_(options),
        result_(result),
        tree_(options.out_folder, result),
        created_on_(options.created_on.empty() ? CurrentUtcTime() : options.created_on) {}

  bool Run() {
    std::vector<ScannedPackage> packages;
    if (!ScanPackages(description_, options_.packages_folder, &packages, &result_->warnings,
                      &result_->error)) {
      return false;
    }
    std::error_code failure;
    // weakly_canonical also accepts a path that doesn't exist yet, as the output folder may not.
    // Links and dots are resolved so that IsWithin compares real locations.
    const fs::path out = fs::weakly_canonical(fs::absolute(options_.out_folder), failure);
    for (const ScannedPackage& package : packages) {
      const fs::path source = fs::weakly_canonical(
          fs::absolute(options_.packages_folder / package.description->source), failure);
      // Both directions are refused: an output folder inside a source would be scanned as package
      // content in a later run, and a source inside the output folder could have published files
      // written among its own. The check stands before create_directories so that a refusal
      // creates nothing.
      if (IsWithin(out, source) || IsWithin(source, out)) {
        result_->error = "the output folder " + options_.out_folder.string() +
                         " and the source folder of package " + package.description->name +
                         " may not lie one inside the other";
        return false;
      }
    }
    fs::create_directories(options_.out_folder, failure);
    if (failure) {
      result_->error = "cannot create " + options_.out_folder.string() + ": " + failure.message();
      return false;
    }
    std::vector<ListEntry> list;
    for (const ScannedPackage& package : packages) {
      ListEntry entry;
      // The list grows by one per package, so its size plus 1 is the running number for the
      // progress call. A failure returns before PublishList, leaving the package list files as
      // they were.
      if (!PublishPackage(package, static_cast<int>(list.size()) + 1,
                          static_cast<int>(packages.size()), &entry)) {
        return false;
      }
      list.push_back(entry);
    }
    // Needs a second pass, since a required package may come later in the list and its version may
    // have gained a revision. If B requires A and A went out as "1.0+r2", B gets "A(1.0+r2)". Both
    // vectors have the same order, so index i names the same package in each; names match without
    // regard to case and are written as the list spells them.
    for (size_t i = 0; i < list.size(); ++i) {
      std::string require;
      for (const std::string& name : packages[i].description->requires_packages) {
        for (const ListEntry& required : list) {
          if (LowerAscii(required.name) != LowerAscii(name)) continue;
          if (!require.empty()) require += ",";
          require += required.name + "(" + required.version + ")";
        }
      }
      list[i].require = require;
    }
    return PublishList(list);
  }

 private:
  // The package's files, manifest and whole archive; fills its list entry.
  bool PublishPackage(const ScannedPackage& package, int number, int count, ListEntry* list_entry) {
    const PackageDescription& d = *package.description;
    const std::string manifest_relative = d.remote_folder + "/installed/" + d.name + ".ini.zip";
    PublishedManifest published;
    // When this is false, published stays empty: no file can be reused and each header value below
    // reads as an empty string.
    const bool has_published =
        ReadPublishedManifest(tree_.Path(manifest_relative), d.name, &published);
    std::map<std::string, ManifestEntry> published_by_file;
    for (const ManifestEntry& entry : published.entries) {
      published_by_file[LowerAscii(entry.local_file)] = entry;
    }

    std::vector<ManifestEntry> entries;
    for (const SourceFile& file : package.files) {
      ManifestEntry entry;
      entry.local_file = WindowsPath(file.local_path);
      entry.size = file.size;
      entry.crc = file.crc;
      const auto previous = published_by_file.find(LowerAscii(entry.local_file));
      // Skips compressing a file again when the last manifest agrees on size and CRC and the tree
      // still holds it; a published file that was deleted from the tree is thus written anew. The
      // lookup ignores case, but KeepsRemote compares the remote name exactly, so a file renamed
      // only in case goes through PublishFile.
      if (previous != published_by_file.end() && previous->second.size == file.size &&
          previous->second.crc == file.crc && KeepsRemote(d, file, previous->second.remote_file)) {
        entry.remote_file = previous->second.remote_file;
      } else if (!PublishFile(d, file, &entry.remote_file)) {
        return false;
      }
      entries.push_back(entry);
      ++files_done_;
      // Called for reused files as well, so the count reaches the total even when nothing is
      // written.
      if (options_.progress) options_.progress(number, count, files_done_);
    }

    // The manifest: rewritten only when something in it changed.
    std::map<std::string, std::string> header = {
        {Manifest::kCasinoName.text, description_.casino_name},
        {Manifest::kSkinName.text, description_.skin_name},
        {Manifest::kCasinoRelease.text, description_.casino_release},
        {Manifest::kPackageName.text, d.name},
        {Manifest::kRemoteFolder.text, d.remote_folder},
        {Manifest::kFileCount.text, std::to_string(entries.size())},
        {Manifest::kTotalSize.text, std::to_string(package.total_size)},
    };
    // The vectors are compared in order, so the same files in another order count as changed
    // content.
    bool same_content = has_published && published.entries == entries;
    // The map leaves out the version, which is decided below, and the creation time, which would
    // otherwise make each run look like a change.
    for (const auto& [key, value] : header) {
      same_content = same_content && published.header[key] == value;
    }
    const std::string published_version = published.header[Manifest::kPackageVersion.text];
    std::string version = d.version;
    bool write_manifest = true;
    // With "1.2" in the description: unchanged content published as "1.2+r2" keeps that version
    // and its manifest. Changed content moves it to "1.2+r3". If the description now says "1.3",
    // the manifest is written with "1.3" whether or not the content changed, since the old version
    // is no longer one of its revisions. A first manifest takes the description's version.
    if (same_content && IsVersionOf(d.version, published_version)) {
      version = published_version;
      write_manifest = false;
    } else if (!same_content && has_published) {
      version = NextVersion(
          d.version, IsVersionOf(d.version, published_version) ? published_version : std::string());
    }
    if (write_manifest) {
      const std::string text = ManifestText(d, version, package.total_size, entries);
      if (!tree_.WriteArchive(manifest_relative, {ZipInput{d.name + ".ini", IniBytes(text), {}}})) {
        return false;
      }
    }

    // The whole archive, checked against its central directory.
    const std::string archive_relative = d.name + ".zip";
    std::vector<ZipEntryInfo> held;
    // Entries are compared by position, so the archive is current only with the same files in the
    // same order. A missing archive makes ListZip fail and is built below.
    bool archive_current =
        ListZip(tree_.Path(archive_relative), &held) && held.size() == package.files.size();
    for (size_t i = 0; archive_current && i < held.size(); ++i) {
      const SourceFile& file = package.files[i];
      archive_current =
          held[i].name == file.local_path && held[i].size == file.size && held[i].crc == file.crc;
    }
    if (!archive_current) {
      const fs::path temporary = tree_.Path(archive_relative + kTempSuffix);
      if (!WritePackageArchive(package, temporary, &result_->error) ||
          !tree_.Commit(temporary, archive_relative)) {
        return false;
      }
    }
    uint32_t archive_crc = 0;
    uint64_t archive_size = 0;
    // Taken from the archive on disk, whether it was kept or just written, so the list describes
    // the very file in the tree. The largest size allowed is 0xFFFFFFFF, one byte below 4 GiB.
    if (!FileCrcAndSize(tree_.Path(archive_relative), &archive_crc, &archive_size) ||
        archive_size > 0xFFFFFFFFu) {
      result_->error = "the archive " + tree_.Path(archive_relative).string() +
                       " cannot be read or is 4 GiB or larger";
      return false;
    }

    list_entry->name = d.name;
    list_entry->version = version;
    list_entry->remote_folder = d.remote_folder;
    list_entry->zipped_size = archive_size;
    list_entry->total_size = package.total_size;
    list_entry->crc = archive_crc;
    return true;
  }

  // Whether the tree still holds the file under the remote name it was published with.
  bool KeepsRemote(const PackageDescription& d, const SourceFile& file,
                   const std::string& remote) const {
    const std::string stored = PercentEncodePath(file.local_path);
    // The manifest's remote name is encoded but the path on disk is not, so the encoded form is
    // used only for comparing.
    if (remote == stored + ".zip") {
      return tree_.HoldsArchiveOf(d.remote_folder + "/" + file.local_path + ".zip",
                                  BaseName(file.local_path), file.size, file.crc);
    }
    // A file named data.zip is accepted only as data.zip.zip. If an old manifest lists it
    // unwrapped, this gives false and PublishFile wraps it.
    if (remote == stored && !EndsWithZip(file.local_path)) {
      return tree_.HoldsFileOf(d.remote_folder + "/" + file.local_path, file.size, file.crc);
    }
    return false;
  }

  // Writes one file as it is or as <file>.zip, whichever is smaller; gives its
  // remote name. A tree that already holds the chosen form is left alone.
  bool PublishFile(const PackageDescription& d, const SourceFile& file, std::string* remote) {
    const std::string plain = d.remote_folder + "/" + file.local_path;
    const std::string zipped = plain + ".zip";
    // The temporary archive is created in the same folder, which must therefore exist before
    // WriteZip runs.
    if (!tree_.MakeParent(plain)) return false;
    const fs::path temporary = tree_.Path(zipped + kTempSuffix);
    // The file is compressed in any case, because the smaller form is known only once the
    // archive's real size can be read.
    if (!WriteZip(temporary, {InputOf(file, BaseName(file.local_path))}, &result_->error)) {
      return false;
    }
    std::error_code failure;
    const uint64_t zipped_size = fs::file_size(temporary, failure);
    if (failure) {
      result_->error = "cannot read " + temporary.string() + ": " + failure.message();
      return false;
    }
    // On a tie the plain form wins: a 100-byte file whose archive also takes 100 bytes is
    // published as it is. A name ending in .zip is wrapped even when that makes it larger.
    if (EndsWithZip(file.local_path) || zipped_size < file.size) {
      *remote = PercentEncodePath(file.local_path) + ".zip";
      // The tree's archive may hold this file although the manifest didn't lead to it, for example
      // when the manifest is missing. The new archive is then dropped, and the remote name is
      // already set.
      if (tree_.HoldsArchiveOf(zipped, BaseName(file.local_path), file.size, file.crc)) {
        fs::remove(temporary, failure);
        return true;
      }
      return tree_.Commit(temporary, zipped);
    }
    fs::remove(temporary, failure);
    *remote = PercentEncodePath(file.local_path);
    if (tree_.HoldsFileOf(plain, file.size, file.crc)) return true;
    std::string bytes = file.bytes;
    // Content held in memory is used directly; otherwise bytes is filled from the source file,
    // which is read whole.
    if (!file.source.empty() && !ReadWholeFile(file.source, &bytes)) {
      result_->error = "cannot read " + file.source.string();
      return false;
    }
    return tree_.WriteIfChanged(plain, bytes);
  }

  std::string ManifestText(const PackageDescription& d, const std::string& version,
                           uint64_t total_size, const std::vector<ManifestEntry>& entries) const {
    // The text is UTF-8 here; the caller passes it through IniBytes, which picks the encoding. A
    // header key added here also belongs in the header map of PublishPackage, or a change of its
    // value alone won't cause a rewrite.
    std::string text = SectionLine(Manifest::kSection.text);
    text += Line(Manifest::kCasinoName, description_.casino_name);
    text += Line(Manifest::kSkinName, description_.skin_name);
    text += Line(Manifest::kCasinoRelease, description_.casino_release);
    text += Line(Manifest::kPackageName, d.name);
    text += Line(Manifest::kPackageVersion, version);
    text += Line(Manifest::kRemoteFolder, d.remote_folder);
    text += Line(Manifest::kFileCount, std::to_string(entries.size()));
    text += Line(Manifest::kTotalSize, std::to_string(total_size));
    text += Line(Manifest::kCreatedOn, created_on_);
    for (size_t i = 0; i < entries.size(); ++i) {
      // File sections count from 1, matching the loop in ReadPublishedManifest.
      text += "\r\n" + SectionLine(Manifest::kFileSectionPrefix.text + std::to_string(i + 1));
      text += Line(Manifest::kLocalFile, entries[i].local_file);
      text += Line(Manifest::kRemoteFile, entries[i].remote_file);
      text += Line(Manifest::kSize, std::to_string(entries[i].size));
      text += Line(Manifest::kCrc, EncodeProtectedNumber(entries[i].crc));
    }
    return text;
  }

  // package_list.ini.zip, then package_list.ini.crc, when the list changed.
  bool PublishList(const std::vector<ListEntry>& list) {
    std::string text = SectionLine(List::kSection.text);
    text += Line(List::kPackageCount, std::to_string(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
      const ListEntry& entry = list[i];
      text += "\r\n" + SectionLine(List::kPackageSectionPrefix.text + std::to_string(i + 1));
      text += Line(List::kPackageName, entry.name);
      text += Line(List::kPackageVersion, entry.version);
      text += Line(List::kRemoteFolder, entry.remote_folder);
      text += Line(List::kZippedSize, std::to_string(entry.zipped_size));
      text += Line(List::kTotalSize, std::to_string(entry.total_size));
      text += Line(List::kCrc, EncodeProtectedNumber(entry.crc));
      text += Line(List::kRequire, entry.require);
    }
    // The comparison, the signature and the check value all use these same bytes, the unpacked
    // list in its final encoding, so they must not be built a second time.
    const std::string bytes = IniBytes(text);
    std::string existing;
    // Compares the unpacked text, so differences in the archive around it don't cause a rewrite.
    if (!ReadZipEntry(tree_.Path("package_list.ini.zip"), "package_list.ini", &existing) ||
        existing != bytes) {
      if (!tree_.WriteArchive("package_list.ini.zip", {ZipInput{"package_list.ini", bytes, {}}})) {
        return false;
      }
    }
    if (options_.sign_list) {
      // Signs on each run, even for an unchanged list, so a missing signature file is restored. An
      // empty string from the callback means failure and stops the run before the check value is
      // written.
      const std::string signature = options_.sign_list(bytes);
      if (signature.empty()) {
        result_->error = "signing package_list.ini failed";
        return false;
      }
      if (!tree_.WriteIfChanged("package_list.ini.sig", signature)) return false;
    } else {
      // An unsigned list beside an old signature would only fail signed installers.
      std::error_code ignored;
      // Having no signature file to remove is the usual case and no error.
      fs::remove(tree_.Path("package_list.ini.sig"), ignored);
    }
    // The inner call with Z_NULL returns zlib's starting value for a CRC.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                                     reinterpret_cast<const Bytef*>(bytes.data()),
                                                     static_cast<uInt>(bytes.size())));
    return tree_.WriteIfChanged("package_list.ini.crc", EncodeProtectedNumber(crc) + "\r\n");
  }

  const PublishDescription& description_;
  const PublishOptions& options_;
  PublishResult* result_;
  TreeWriter tree_;
  // Set once in the constructor, so the manifests written in one run carry the same time.
  std::string created_on_;
  // Runs on across packages and is not reset for each one.
  uint64_t files_done_ = 0;
};

}  // namespace

PublishResult PublishCdn(const PublishDescription& description, const PublishOptions& options) {
  PublishResult result;
  Publisher publisher(description, options, &result);
  // After a failure ok is false, but result.written may still name paths already put in place.
  result.ok = publisher.Run();
  return result;
}

PublishResult PublishCdnFromFile(const std::filesystem::path& description_file,
                                 const PublishOptions& options) {
  return WithDescriptionFile<PublishResult>(
      description_file, [&](const PublishDescription& d) { return PublishCdn(d, options); });
}

}  // namespace casino_ops
