/*
 * Publishes a small set of packages into a tree and reads it back with the readers the installer
 * uses. The fixture owns the source folders, the output folder and the description text; Publish
 * parses that text and keeps the result in description_, which Verify then uses to walk the tree,
 * so Publish comes first. Verify goes from the list to each manifest, then to each file and the
 * whole archive, comparing bytes, CRCs and sizes with the sources. Further tests publish twice,
 * feed in input that must be refused, and run the command line.
 */
#include "cdn_publisher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cdn/file_crc.h"
#include "cdn/ini_reader.h"
#include "cdn/package_list.h"
#include "cdn/package_manager.h"
#include "commands.h"
#include "zip_files.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with real content fails
// instead of the read.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Library::String Wide(const fs::path& path) { return Library::FromUtf8(path.string().c_str()); }
Library::String Wide(const std::string& text) { return Library::FromUtf8(text.c_str()); }
std::string Narrow(const Library::String& text) { return Library::ToUtf8(text.Text()); }

// The CRC-32 of zlib over the whole content, worked out apart from the publisher so that its
// numbers are checked against something else.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string PercentDecode(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'; a '%' nearer the end is copied as it stands.
    // For "my%20file%2B1.txt" the result is "my file+1.txt".
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Skips the two hex digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string Incompressible(size_t size, uint32_t seed) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. The same seed gives the
    // same bytes in each run, and taking the top byte avoids the low bits, which repeat after
    // short periods. Such noise does not shrink when zipped, so it drives the choice to store a
    // file plain.
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

// The literal is split after \x9C because a hex escape takes in all hex digits that follow, and
// the b and e of "ber" are hex digits. Cashier has a source folder with a name of its own, so code
// that takes the package name for the folder is caught.
const char kDescription[] =
    "[casino]\n"
    "casino_name = Casino \xC3\x9C"
    "ber\n"
    "skin_name = classic\n"
    "casino_release = 2026.12\n"
    "[package Quorvellfetch]\nversion = 1.0\nremote_folder = installer\nrequire = Lobby, Cashier\n"
    "[package Lobby]\nversion = 3\nremote_folder = games/lobby\n"
    "[package Cashier]\nversion = 1\nremote_folder = games/cashier\nsource = cashier-files\n";

// What one published package looks like through the installer's readers.
struct InstalledView {
  std::string version;
  // Keyed by the local path with '/', relative to the package. The value is the remote name as the
  // manifest has it, still percent-encoded.
  std::map<std::string, std::string> remote_by_local;
};

class PublisherTest : public testing::Test {
 protected:
  // Each test gets a folder named after itself, emptied first in case an earlier run was cut
  // short.
  PublisherTest()
      : root_(fs::absolute(fs::path("publish_test.tmp") /
                           testing::UnitTest::GetInstance()->current_test_info()->name())),
        sources_(root_ / "packages"),
        out_(root_ / "cdn") {
    fs::remove_all(root_);
    WriteFile(sources_ / "Quorvellfetch" / "setup.txt", "installer files\n");
    WriteFile(sources_ / "Lobby" / "casino.exe", Incompressible(300, 1));
    WriteFile(sources_ / "Lobby" / "data" / "img" / "logo.bmp", Incompressible(5000, 2));
    std::string text;
    for (int i = 0; i < 400; ++i) text += "a line of casino text\r\n";
    WriteFile(sources_ / "Lobby" / "data" / "text.txt", text);
    // A source file that is itself a zip. Published under its bare name it would look like a
    // wrapper around another file, so it has to come out as bundle.zip.zip.
    std::vector<ZipInput> inner = {{"inside.txt", std::string(3000, 'z'), {}}};
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(WriteZip(sources_ / "Lobby" / "bundle.zip", inner, &error)) << error;
    WriteFile(sources_ / "Lobby" / "empty.dat", "");
    // The space and the plus sign both need escaping in a remote name.
    WriteFile(sources_ / "cashier-files" / "my file+1.txt", "cash\n");
    description_text_ = kDescription;
  }
  ~PublisherTest() override { fs::remove_all(root_); }

  // Parses description_text_ on each call, so a test can edit the text and publish again over the
  // same tree. A refusal is handed back to the caller; only a description that does not parse
  // fails the test here.
  PublishResult Publish() {
    PublishDescription description;
    std::string error;
    EXPECT_TRUE(ParsePublishDescription(description_text_, &description, &error)) << error;
    description_ = description;
    PublishOptions options;
    options.packages_folder = sources_;
    options.out_folder = out_;
    // The date is fixed, so a rewrite on a second run cannot come from the calendar.
    options.created_on = "2026-12-15";
    return PublishCdn(description_, options);
  }

  // Reads the tree the way the installer does and checks every CRC and size
  // against the sources. Returns each package's view.
  std::map<std::string, InstalledView> Verify() {
    std::map<std::string, InstalledView> views;
    const fs::path check = root_ / "check";
    // Starts empty, so a file unpacked by an earlier Verify in the same test cannot stand in for
    // one that is now absent.
    fs::remove_all(check);
    std::string bytes;
    EXPECT_TRUE(ReadZipEntry(out_ / "package_list.ini.zip", "package_list.ini", &bytes));
    WriteFile(check / "_patch" / "package_list.ini", bytes);
    // The check below is given only the path of the list, so its .crc file has to lie beside it.
    WriteFile(check / "_patch" / "package_list.ini.crc", ReadFile(out_ / "package_list.ini.crc"));
    const Library::String list = Wide(check / "_patch" / "package_list.ini");
    EXPECT_TRUE(CheckFileAgainstCrcFile(list));
    EXPECT_EQ(IniReadInt(list, L"manifest", L"package_count", 0),
              static_cast<int>(description_.packages.size()));

    for (const PackageDescription& package : description_.packages) {
      SCOPED_TRACE(package.name);
      const Library::String name = Wide(package.name);
      Library::String spelled;
      EXPECT_GT(URLDownloadTools::GetPackageSectionNumber(list, name, &spelled), 0);
      // The list's own spelling of the name comes back through the last argument and must equal
      // the one in the description, letter case included.
      EXPECT_EQ(Narrow(spelled), package.name);
      const std::string folder = Narrow(URLDownloadTools::GetRemoteFolder(list, name));
      InstalledView& view = views[package.name];
      view.version = Narrow(URLDownloadTools::GetPackageVersion(list, name));

      // The manifest, unpacked where the installer keeps it.
      EXPECT_TRUE(ReadZipEntry(out_ / folder / "installed" / (package.name + ".ini.zip"),
                               package.name + ".ini", &bytes));
      const fs::path manifest_path = check / "installed" / (package.name + ".ini");
      WriteFile(manifest_path, bytes);
      PackageManager manager(name);
      EXPECT_TRUE(manager.LoadPackage(Wide(manifest_path)));
      // EXPECT does not stop the test, so a manifest that failed to load has to be skipped here or
      // the next lines would use a null pointer.
      if (manager.GetManifest() == nullptr) continue;
      EXPECT_TRUE(manager.GetManifest()->casino_name == L"Casino \u00dcber");
      EXPECT_EQ(Narrow(manager.GetManifest()->package_version), view.version);
      // With false the list gives the total size of the unpacked files; further down, true gives
      // the size of the package's archive.
      EXPECT_EQ(manager.GetTotalSize(), URLDownloadTools::GetPackageSize(list, name, false));

      // Every file, fetched by its remote name, matches its entry and its source.
      for (uint32_t i = 0; i < manager.GetEntryCount(); ++i) {
        const PackageFileEntry& entry = manager.GetFileEntries()[i];
        std::string local = Narrow(entry.local_file);
        // Manifests write local paths with backslashes; the sources are looked up with '/'.
        for (char& c : local) c = c == '\\' ? '/' : c;
        const std::string remote = Narrow(entry.remote_file);
        view.remote_by_local[local] = remote;
        // Remote names are decoded to find the file on disk, as a web server does with the path of
        // a request.
        const fs::path remote_path = out_ / folder / PercentDecode(remote);
        std::string content;
        // A remote name ending in .zip is a wrapper holding one entry, named after the local file
        // without its folder: data/text.txt.zip holds text.txt. The length test comes first so
        // that size() - 4 cannot wrap below zero.
        if (remote.size() > 4 && remote.compare(remote.size() - 4, 4, ".zip") == 0) {
          EXPECT_TRUE(ReadZipEntry(remote_path, fs::path(local).filename().string(), &content))
              << remote;
        } else {
          content = ReadFile(remote_path);
        }
        // The content goes back to the source file first; the CRC and size after it then test the
        // manifest's numbers against the same bytes.
        EXPECT_EQ(content, ReadFile(sources_ / package.source / local)) << local;
        EXPECT_EQ(Crc(content), entry.crc) << local;
        EXPECT_EQ(content.size(), entry.size) << local;
      }

      // The whole archive: CRC and size as listed, and the same files.
      const Library::String archive = Wide(out_ / (package.name + ".zip"));
      uint32_t archive_crc = 0;
      EXPECT_TRUE(FileCrc32(archive, &archive_crc));
      EXPECT_EQ(archive_crc, URLDownloadTools::GetExpectedPackageCRC(list, name));
      EXPECT_EQ(fs::file_size(out_ / (package.name + ".zip")),
                URLDownloadTools::GetPackageSize(list, name, true));
      std::vector<ZipEntryInfo> entries;
      EXPECT_TRUE(ListZip(out_ / (package.name + ".zip"), &entries));
      // With equal counts and each entry equal to its source file, the archive has neither lost a
      // file nor gained one.
      EXPECT_EQ(entries.size(), manager.GetEntryCount());
      for (const ZipEntryInfo& entry : entries) {
        std::string content;
        EXPECT_TRUE(ReadZipEntry(out_ / (package.name + ".zip"), entry.name, &content));
        EXPECT_EQ(content, ReadFile(sources_ / package.source / entry.name)) << entry.name;
      }
    }
    return views;
  }

  fs::path root_;
  fs::path sources_;
  fs::path out_;
  std::string description_text_;
  PublishDescription description_;
};

// Tests that a published sample set (several packages, nested folders, zipped
// and plain files, requirements) is read back by the installer's own readers
// with every CRC and size matching.
TEST_F(PublisherTest, PublishesTreeTheInstallerReads) {
  const PublishResult result = Publish();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.warnings.empty());
  const std::map<std::string, InstalledView> views = Verify();
  const InstalledView& lobby = views.at("Lobby");
  EXPECT_EQ(lobby.remote_by_local.at("data/text.txt"), "data/text.txt.zip");      // compressible
  EXPECT_EQ(lobby.remote_by_local.at("data/img/logo.bmp"), "data/img/logo.bmp");  // not
  EXPECT_EQ(lobby.remote_by_local.at("bundle.zip"), "bundle.zip.zip");  // never stored bare
  EXPECT_EQ(lobby.remote_by_local.at("empty.dat"), "empty.dat");
  EXPECT_EQ(views.at("Cashier").remote_by_local.at("my file+1.txt"), "my%20file%2B1.txt");
  EXPECT_EQ(lobby.version, "3");

  std::string list;
  ASSERT_TRUE(ReadZipEntry(out_ / "package_list.ini.zip", "package_list.ini", &list));
  IniDocument ini;
  ini.Parse(reinterpret_cast<const uint8_t*>(list.data()), list.size());
  // The description only names the required packages; the list adds the version of each in
  // brackets.
  EXPECT_TRUE(ini.GetString(L"package1", L"require", L"", 1024) == L"Lobby(3),Cashier(1)");
  // A file published zipped must not lie in the tree in its plain form as well.
  EXPECT_EQ(fs::exists(out_ / "games" / "lobby" / "data" / "text.txt"), false);
}

// Tests that publishing again rewrites only what changed: nothing for an
// unchanged set; for one changed file that file, its manifest (with a bumped
// version), its package archive and the list; a new description version alone
// rewrites the manifest and the list.
TEST_F(PublisherTest, RepublishRewritesOnlyWhatChanged) {
  ASSERT_TRUE(Publish().ok);
  // Keeps the bytes of a package that is not going to change, to compare once Lobby has been
  // published again.
  const std::string cashier_manifest =
      ReadFile(out_ / "games" / "cashier" / "installed" / "Cashier.ini.zip");

  PublishResult again = Publish();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.written, std::vector<std::string>());

  std::string changed;
  // Still repetitive text, so the file stays zipped and keeps its remote name. Only its content
  // changes.
  for (int i = 0; i < 300; ++i) changed += "changed casino text\r\n";
  WriteFile(sources_ / "Lobby" / "data" / "text.txt", changed);
  again = Publish();
  ASSERT_TRUE(again.ok) << again.error;
  // The comparison covers the order too: the file, its manifest, the package archive and then the
  // list, with the list's check value last.
  EXPECT_EQ(again.written,
            (std::vector<std::string>{"games/lobby/data/text.txt.zip",
                                      "games/lobby/installed/Lobby.ini.zip", "Lobby.zip",
                                      "package_list.ini.zip", "package_list.ini.crc"}));
  std::map<std::string, InstalledView> views = Verify();
  // The description still says 3, so the publisher adds a suffix to tell the second edition from
  // the first. Cashier keeps its plain version.
  EXPECT_EQ(views.at("Lobby").version, "3+r2");
  EXPECT_EQ(views.at("Cashier").version, "1");
  EXPECT_EQ(ReadFile(out_ / "games" / "cashier" / "installed" / "Cashier.ini.zip"),
            cashier_manifest);

  // Grown past its archive: now stored as it is.
  WriteFile(sources_ / "Lobby" / "data" / "text.txt", Incompressible(2000, 3));
  again = Publish();
  ASSERT_TRUE(again.ok) << again.error;
  // 2000 bytes of noise do not get smaller in a zip, so the same file is now stored plain and its
  // remote name loses the .zip.
  EXPECT_EQ(again.written[0], "games/lobby/data/text.txt");
  views = Verify();
  // The number counts on from the edition before, so this third content is r3.
  EXPECT_EQ(views.at("Lobby").version, "3+r3");
  EXPECT_EQ(views.at("Lobby").remote_by_local.at("data/text.txt"), "data/text.txt");

  // 11 is the length of "version = 3". That text occurs once, in the Lobby section, as the other
  // versions begin with 1.
  description_text_.replace(description_text_.find("version = 3"), 11, "version = 4");
  again = Publish();
  ASSERT_TRUE(again.ok) << again.error;
  // Lobby.zip is not in the list: the files inside it are the same, and the version is held by the
  // manifest and the list.
  EXPECT_EQ(again.written,
            (std::vector<std::string>{"games/lobby/installed/Lobby.ini.zip", "package_list.ini.zip",
                                      "package_list.ini.crc"}));
  // A new version in the description drops the suffix, so the number reads 4 and not 4 with an
  // edition.
  EXPECT_EQ(Verify().at("Lobby").version, "4");
}

// Tests that files the caller generates are published like source files.
TEST_F(PublisherTest, GeneratedFilesArePublished) {
  PublishDescription description;
  std::string error;
  ASSERT_TRUE(ParsePublishDescription(description_text_, &description, &error));
  // Index 1 is Lobby. The first part is the path inside the package and the second its bytes; the
  // file does not exist in the source folder. Verify is not used here because it compares each
  // published file with one in the sources.
  description.packages[1].generated_files.push_back({"installed/Lobby", "record bytes"});
  description_ = description;
  PublishOptions options;
  options.packages_folder = sources_;
  options.out_folder = out_;
  const PublishResult result = PublishCdn(description_, options);
  ASSERT_TRUE(result.ok) << result.error;
  std::string content;
  ASSERT_TRUE(ReadZipEntry(out_ / "Lobby.zip", "installed/Lobby", &content));
  EXPECT_EQ(content, "record bytes");
}

// Tests that unsafe or inconsistent input is refused with a message naming it,
// before anything is written.
TEST_F(PublisherTest, RefusesUnsafeInput) {
  struct Case {
    const char* name;
    std::string description_from;  // replaced in the description...
    std::string description_to;    // ...by this
    std::string file;              // a file added to the Lobby sources
    // Only a part of the error has to match, and in most rows it is the offending name, so a
    // refusal for some other reason does not pass.
    const char* message;
  };
  // A row changes either the description or the files, and leaves the other part empty. The names
  // with a backslash or a colon are ordinary file names on Linux, so they can really be created.
  // The row with Casino.EXE needs a file system that tells it apart from casino.exe.
  const Case cases[] = {
      {"package name with ..", "[package Cashier]", "[package ../Cashier]", "", "'../Cashier'"},
      {"absolute remote folder", "games/cashier", "/srv/cashier", "", "'/srv/cashier'"},
      {"climbing remote folder", "games/cashier", "games/../../x", "", "'games/../../x'"},
      {"drive letter folder", "games/cashier", "C:/cashier", "", "'C:/cashier'"},
      {"source outside", "source = cashier-files", "source = ../../etc", "", "'../../etc'"},
      {"shared remote folder", "games/cashier", "games/lobby", "", "share remote folder"},
      {"unknown requirement", "Lobby, Cashier", "Lobby, Tables", "", "'Tables'"},
      {"backslash in a name", "", "", "dir\\evil.txt", "dir\\evil.txt"},
      {"drive letter file", "", "", "c:evil.txt", "c:evil.txt"},
      {"device name", "", "", "data/CON.txt", "device name"},
      {"leading hyphen", "", "", "-rf", "'-rf'"},
      {"case clash", "", "", "Casino.EXE", "two files named"},
      {"manifest clash", "", "", "installed/Cashier.ini", "manifest of package Cashier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so the check that no output exists speaks for this case alone.
    fs::remove_all(out_);
    description_text_ = kDescription;
    if (!c.description_from.empty()) {
      const size_t at = description_text_.find(c.description_from);
      // Stops if the text to replace is absent, since the case would otherwise publish the good
      // description.
      ASSERT_NE(at, std::string::npos);
      description_text_.replace(at, c.description_from.size(), c.description_to);
    }
    if (!c.file.empty()) WriteFile(sources_ / "Lobby" / c.file, "x");
    const PublishResult result = Publish();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(out_));
    // Takes the added file away again, so the next row differs from the good set in one thing
    // only.
    if (!c.file.empty()) fs::remove(sources_ / "Lobby" / c.file);
  }

  fs::create_directory_symlink("/etc", sources_ / "Lobby" / "etc");
  PublishResult result = Publish();
  EXPECT_FALSE(result.ok);
  // The link is named by its own path in the package, never by what it points to.
  EXPECT_NE(result.error.find("package Lobby: etc is a symbolic link"), std::string::npos)
      << result.error;
  // Deletes the link itself; the folder it points to is not touched.
  fs::remove(sources_ / "Lobby" / "etc");

  PublishOptions inside;
  inside.packages_folder = sources_;
  // The output would lie inside the Lobby sources, where a later run would pick it up as package
  // files.
  inside.out_folder = sources_ / "Lobby" / "cdn";
  result = PublishCdn(description_, inside);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("one inside the other"), std::string::npos) << result.error;
  EXPECT_FALSE(fs::exists(sources_ / "Lobby" / "cdn"));

  // The folder exists but is empty, which is a different case from a source folder that is absent.
  fs::remove_all(sources_ / "Lobby");
  fs::create_directories(sources_ / "Lobby");
  result = Publish();
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("no files"), std::string::npos) << result.error;
}

// Tests the command line: a run that publishes, one that fails with exit code 1,
// and a missing required option.
TEST_F(PublisherTest, CommandLine) {
  WriteFile(sources_ / "publish.ini", kDescription);
  // Builds a new app for each run, so no option value carries over. The argument pointers refer to
  // the strings in args, which live until the lambda returns.
  auto run = [](std::vector<std::string> args) {
    CLI::App app;
    AddPublishCommand(app);
    std::vector<const char*> argv = {"casino-ops"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      // Some parse errors carry exit code 0, such as a request for help. Mapping them to -1 keeps
      // 0 for a run that got through the whole command.
      return e.get_exit_code() == 0 ? -1 : e.get_exit_code();
    }
    return 0;
  };
  // No option names the description here; it was written as publish.ini into the packages folder.
  EXPECT_EQ(run({"publish", "--packages", sources_.string(), "--out", out_.string(), "--quiet"}),
            0);
  EXPECT_TRUE(fs::exists(out_ / "package_list.ini.crc"));
  EXPECT_EQ(run({"publish", "--packages", (root_ / "missing").string(), "--out", out_.string(),
                 "--quiet"}),
            1);
  // Leaves out --out. Any failing code will do, as the parser picks its own number for a missing
  // option.
  EXPECT_NE(run({"publish", "--packages", sources_.string()}), 0);
}

// Runs a shell command and returns what it writes to standard output, or an empty string if it
// cannot be started. The exit code is dropped, so callers judge by the text.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

// Proves that publish shows its progress on a terminal (a pseudo-terminal made by
// script(1)) and writes none of it into a pipe.
TEST_F(PublisherTest, ProgressOnlyOnATerminal) {
  const char* ops = std::getenv("CASINO_OPS");
  ASSERT_NE(ops, nullptr) << "CASINO_OPS names the casino-ops binary";
  WriteFile(sources_ / "publish.ini", kDescription);
  // The paths are in single quotes because the whole command is put between double quotes for
  // script further down.
  const std::string publish = std::string(ops) + " publish --packages '" + sources_.string() +
                              "' --out '" + out_.string() + "'";
  // Error output is joined in, so progress written to either stream would be seen.
  const std::string piped = Output(publish + " 2>&1");
  EXPECT_NE(piped.find("CDN tree published"), std::string::npos) << piped;
  // Progress redraws its line with a carriage return, so a single one in the piped text means that
  // it leaked.
  EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
  // The tree and the -encodings folder both go, so the run on the terminal starts from the same
  // state as the piped one and has the work to report on.
  fs::remove_all(out_);
  fs::remove_all(sources_ / "-encodings");
  const std::string shown = Output("script -qec \"" + publish + "\" /dev/null");
  EXPECT_NE(shown.find("publishing package 1 of "), std::string::npos) << shown;
  EXPECT_NE(shown.find("encoding for fresh installs: file 1 of "), std::string::npos) << shown;
  EXPECT_NE(shown.find("CDN tree published"), std::string::npos) << shown;
}

}  // namespace
}  // namespace casino_ops
