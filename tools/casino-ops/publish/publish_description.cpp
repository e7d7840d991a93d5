/*
 * Turns the text of a description into a PublishDescription. The loader reads the whole file and
 * hands the text to the parser, which goes through it line by line and remembers the current
 * section and the keys seen in it. A section line opens a package, and the key lines after it fill
 * the package added last. Required values are checked only once all lines are read, since keys may
 * come in any order.
 */
#include "publish_description.h"

#include <iterator>

#include <fstream>

#include <set>

namespace casino_ops {

namespace {

// Carriage returns count as blanks, so files with Windows line ends parse the same way.
std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end + 1 - begin);
}

// Empty items are dropped: "Fonts_EN, ,Lobby," gives two items, and an empty text gives none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The search may start right at the end of the text, as after a closing comma; start then moves
  // past the end and the loop stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trimmed(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

}  // namespace

// Starts from an empty description, and on failure leaves in it whatever was parsed up to then.
bool ParsePublishDescription(const std::string& text, PublishDescription* description,
                             std::string* error) {
  *description = PublishDescription();
  enum class Section { kNone, kCasino, kPackage } section = Section::kNone;
  std::set<std::string> keys_seen;
  bool casino_seen = false;
  size_t line_number = 0;
  size_t position = 0;
  auto fail = [&](const std::string& message) {
    *error = "line " + std::to_string(line_number) + ": " + message;
    return false;
  };
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    // A last line without a newline ends at the end of the text.
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(position, end - position));
    position = end + 1;
    ++line_number;
    // A UTF-8 byte order mark is dropped from the first line only. It is not a blank to Trimmed,
    // so the line is trimmed again after it.
    if (line_number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = Trimmed(line.substr(3));
    // Only whole lines are comments; a ';' after a value stays part of that value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail("a section line must end with ']'");
      // The line has at least two characters here, because its first is '[' and its last is ']',
      // so size() - 2 cannot wrap.
      const std::string name = Trimmed(line.substr(1, line.size() - 2));
      // Keys are unique per section, so each package may have its own version.
      keys_seen.clear();
      if (name == "casino") {
        if (casino_seen) return fail("a second [casino] section");
        casino_seen = true;
        section = Section::kCasino;
      } else if (name.compare(0, 8, "package ") == 0 && !Trimmed(name.substr(8)).empty()) {
        // The prefix has 8 characters including the blank: "package Lobby" leaves "Lobby". The
        // source folder starts as the name, and a source key replaces it.
        section = Section::kPackage;
        PackageDescription package;
        package.name = Trimmed(name.substr(8));
        package.source = package.name;
        description->packages.push_back(package);
      } else {
        return fail("unknown section [" + name + "] (expected [casino] or [package <name>])");
      }
      continue;
    }
    // Only the first '=' splits, so "label = a=b" gives the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("expected key = value");
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (section == Section::kNone) return fail("key '" + key + "' before any section");
    if (!keys_seen.insert(key).second) return fail("key '" + key + "' given twice");
    if (section == Section::kCasino) {
      if (key == "casino_name") {
        description->casino_name = value;
      } else if (key == "skin_name") {
        description->skin_name = value;
      } else if (key == "casino_release") {
        description->casino_release = value;
      } else {
        return fail("unknown key '" + key + "' in [casino]");
      }
      continue;
    }
    // There is a last package whenever this is reached, since the section state changes to
    // kPackage only together with adding one.
    PackageDescription& package = description->packages.back();
    if (key == "version") {
      package.version = value;
    } else if (key == "remote_folder") {
      package.remote_folder = value;
    } else if (key == "require") {
      package.requires_packages = SplitList(value);
    } else if (key == "source") {
      package.source = value;
    } else if (key == "label") {
      package.label = value;
    } else {
      return fail("unknown key '" + key + "' in [package " + package.name + "]");
    }
  }
  line_number = 0;
  auto missing = [&](const std::string& what) {
    *error = "the description has no " + what;
    return false;
  };
  // An empty value counts as missing, so "casino_name =" fails here as well.
  if (description->casino_name.empty()) return missing("casino_name in [casino]");
  if (description->skin_name.empty()) return missing("skin_name in [casino]");
  if (description->casino_release.empty()) return missing("casino_release in [casino]");
  if (description->packages.empty()) return missing("[package <name>] section");
  for (const PackageDescription& package : description->packages) {
    if (package.version.empty()) return missing("version for package " + package.name);
    if (package.remote_folder.empty()) return missing("remote_folder for package " + package.name);
  }
  return true;
}

bool LoadPublishDescription(const std::filesystem::path& file, PublishDescription* description,
                            std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read the description " + file.string();
    return false;
  }
  // The extra parentheses keep this from being read as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParsePublishDescription(text, description, error)) {
    *error = file.string() + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace casino_ops
