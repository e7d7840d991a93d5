/*
 * Feeds publish descriptions in INI form to ParsePublishDescription and checks either the filled
 * structure or the refusal text. The first two tests draw on the shared casino block kCasino and
 * add package sections to it, so a case states little more than what differs. The last test reads
 * the sample from the source tree named by the CASINO_SOURCE_DIR environment variable and fails
 * when that is unset.
 */
#include "publish_description.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace casino_ops {
namespace {

const char kCasino[] =
    "[casino]\ncasino_name = Demo Casino\nskin_name=classic\ncasino_release = 7\n";

// Tests a full description: casino texts, packages in order, requirements
// split and trimmed, the source defaulting to the name, comments ignored.
TEST(PublishDescriptionTest, ParsesPackages) {
  PublishDescription description;
  std::string error;
  // The input opens with a UTF-8 byte order mark, and the first package's lines end in CRLF while
  // the second's end in LF; both must parse. Cashier is required but never defined, so parsing
  // alone does not demand that a required package exists.
  ASSERT_TRUE(ParsePublishDescription(
      std::string("\xEF\xBB\xBF") + kCasino +
          "; comment\n# comment\n[package Quorvellfetch]\r\nversion = 1.0\r\n"
          "remote_folder = installer\r\nrequire = Lobby , Cashier,\r\n\r\n"
          "[package Lobby]\nversion=3\nremote_folder=games/lobby\nsource = lobby-files\n",
      &description, &error))
      << error;
  EXPECT_EQ(description.casino_name, "Demo Casino");
  ASSERT_EQ(description.packages.size(), 2u);
  EXPECT_EQ(description.packages[0].name, "Quorvellfetch");
  EXPECT_EQ(description.packages[0].source, "Quorvellfetch");
  // The trailing comma after Cashier adds no empty third entry.
  EXPECT_EQ(description.packages[0].requires_packages,
            (std::vector<std::string>{"Lobby", "Cashier"}));
  EXPECT_EQ(description.packages[1].remote_folder, "games/lobby");
  EXPECT_EQ(description.packages[1].source, "lobby-files");
}

// Tests that each malformed description is refused with a message naming the
// problem.
TEST(PublishDescriptionTest, RefusesMalformed) {
  const std::string package = "[package A]\nversion=1\nremote_folder=a\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {package, "casino_name"},
      {std::string(kCasino), "[package <name>]"},
      {std::string(kCasino) + "[package A]\nremote_folder=a\n", "version for package A"},
      {std::string(kCasino) + "[package A]\nversion=1\n", "remote_folder for package A"},
      {std::string(kCasino) + package + "colour=red\n", "line 8: unknown key 'colour'"},
      {std::string(kCasino) + package + "version=2\n", "line 8: key 'version' given twice"},
      {std::string(kCasino) + "[games]\n", "line 5: unknown section [games]"},
      {std::string(kCasino) + "[package A\n", "line 5: a section line must end"},
      {std::string(kCasino) + package + "just text\n", "line 8: expected key = value"},
      {"x=1\n" + std::string(kCasino), "line 1: key 'x' before any section"},
      {std::string(kCasino) + kCasino, "line 5: a second [casino] section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PublishDescription description;
    std::string error;
    EXPECT_FALSE(ParsePublishDescription(c.text, &description, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Tests that the sample description shipped beside the command parses and names
// the installer's entry first.
TEST(PublishDescriptionTest, SampleParses) {
  const char* source_dir = std::getenv("CASINO_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::ifstream in(std::string(source_dir) + "/tools/casino-ops/publish/publish.sample.ini");
  std::ostringstream text;
  text << in.rdbuf();
  PublishDescription description;
  std::string error;
  ASSERT_TRUE(ParsePublishDescription(text.str(), &description, &error)) << error;
  ASSERT_FALSE(description.packages.empty());
  EXPECT_EQ(description.packages[0].name, kInstallerPackageName);
}

}  // namespace
}  // namespace casino_ops
