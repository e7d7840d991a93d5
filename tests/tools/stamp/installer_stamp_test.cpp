// casino-ops stamp and sign. The BuiltInstaller tests work on the real
// install.exe of the Windows build (CASINO_INSTALL_EXE; the Windows build's ctest
// runs them) and read it back through the installer's own version-block reader;
// the others need no install.exe.
#include "installer_stamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "code_signer.h"
#include "library/version_block.h"
#include "pe_image.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadWholeFile(path, &bytes, &error)) << error;
  return bytes;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A value of exactly `units` UTF-16 units made of characters `field` allows,
// with non-ASCII text where the field takes it (two-byte UTF-8, and one
// character outside the BMP, which takes two units).
std::string MaximalValue(const DownloadField& field, int index) {
  std::string value;
  size_t units = 0;
  if (field.allowed == FieldCharacters::kText) {
    value += "\xF0\x9F\x8E\xB0";  // U+1F3B0, two units
    units += 2;
    while (units < field.max_units) {
      value += units % 3 ? "\xC3\xA9" : std::string(1, static_cast<char>('A' + index));
      ++units;
    }
  } else {
    const char* pattern = field.allowed == FieldCharacters::kEmail ? "a+b@x.example" : "A-9._z";
    while (units < field.max_units) {
      value.push_back(pattern[units % std::char_traits<char>::length(pattern)]);
      ++units;
    }
  }
  return value;
}

std::vector<FieldSetting> EveryFieldAtItsMaximum() {
  std::vector<FieldSetting> settings;
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    settings.push_back({kDownloadFields[i].name, MaximalValue(kDownloadFields[i], i)});
  }
  return settings;
}

// A scratch folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = fs::temp_directory_path() /
            ("stamp-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

class BuiltInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = Environment("CASINO_INSTALL_EXE");
    ASSERT_FALSE(path_.empty()) << "CASINO_INSTALL_EXE names no install.exe";
    input_ = ReadBytes(path_);
    ASSERT_FALSE(input_.empty());
  }

  std::vector<std::u16string> Fields(const std::vector<uint8_t>& file) {
    std::vector<std::u16string> texts;
    std::string error;
    EXPECT_TRUE(ReadStampedFields(file, &texts, &error)) << error;
    return texts;
  }

  // A throw-away code-signing certificate made by OpenSSL for this test.
  void MakeCertificate(const ScratchFolder& folder, SignOptions* sign) {
    sign->certificate = folder.File("cert.pem");
    sign->key = folder.File("key.pem");
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Stamp Test Operator' "
        "-addext extendedKeyUsage=codeSigning -keyout '" +
        sign->key + "' -out '" + sign->certificate + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path_;
  std::vector<uint8_t> input_;
};

// Tests that the unstamped build carries every field with its reserved room and
// that the installer reads them all as empty.
TEST_F(BuiltInstaller, UnstampedBuildReadsEmptyFields) {
  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePeImage(input_, &image, &error)) << error;
  ASSERT_TRUE(image.has_version);
  DownloadFieldLocations where;
  ASSERT_TRUE(
      LocateDownloadFields(input_.data() + image.version_offset, image.version_size, &where));
  EXPECT_EQ(where.translation, u"040904b0");
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    ASSERT_TRUE(where.found[i]) << kDownloadFields[i].name;
    EXPECT_EQ(where.values[i].length, kDownloadFields[i].max_units + 1) << kDownloadFields[i].name;
  }
  for (const std::u16string& text : Fields(input_)) EXPECT_TRUE(text.empty());
}

// Tests that every field at its maximum length round-trips through the
// installer's reader, that no byte outside the fields and the checksum changes,
// that the checksum is right, and that the same stamp gives the same bytes.
TEST_F(BuiltInstaller, EveryFieldAtItsMaximumRoundTrips) {
  const std::vector<FieldSetting> settings = EveryFieldAtItsMaximum();
  std::vector<uint8_t> stamped;
  const StampResult result = StampInstaller(input_, settings, &stamped);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(stamped.size(), input_.size());

  const std::vector<std::u16string> texts = Fields(stamped);
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    EXPECT_EQ(texts[i].size(), kDownloadFields[i].max_units) << kDownloadFields[i].name;
    EXPECT_EQ(Utf16ToUtf8(texts[i]), settings[i].value) << kDownloadFields[i].name;
  }

  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePeImage(input_, &image, &error));
  DownloadFieldLocations where;
  ASSERT_TRUE(
      LocateDownloadFields(input_.data() + image.version_offset, image.version_size, &where));
  std::vector<bool> may_change(input_.size(), false);
  for (const VersionValue& value : where.values) {
    for (size_t b = 0; b < 2u * value.length; ++b)
      may_change[image.version_offset + value.offset + b] = true;
  }
  for (size_t b = 0; b < 4; ++b) may_change[image.checksum_offset + b] = true;
  size_t changed_outside = 0;
  for (size_t b = 0; b < input_.size(); ++b) {
    if (!may_change[b] && stamped[b] != input_[b]) ++changed_outside;
  }
  EXPECT_EQ(changed_outside, 0u);

  const uint32_t stored = stamped[image.checksum_offset] |
                          (stamped[image.checksum_offset + 1] << 8) |
                          (stamped[image.checksum_offset + 2] << 16) |
                          (static_cast<uint32_t>(stamped[image.checksum_offset + 3]) << 24);
  EXPECT_EQ(stored, PeChecksum(stamped, image.checksum_offset));

  std::vector<uint8_t> again;
  ASSERT_TRUE(StampInstaller(input_, settings, &again).ok);
  EXPECT_EQ(again, stamped);
}

// Tests that restamping a stamped copy replaces the fields it names, clears the
// rest of their room, and keeps the fields it does not name.
TEST_F(BuiltInstaller, RestampingReplacesOnlyTheNamedFields) {
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(StampInstaller(input_,
                             {{"DownloadAffiliateID", "LONG-AFFILIATE-1234567890"},
                              {"Download Name", "First Player"}},
                             &first)
                  .ok);
  ASSERT_TRUE(StampInstaller(first, {{"DownloadAffiliateID", "7"}}, &second).ok);
  const std::vector<std::u16string> texts = Fields(second);
  EXPECT_EQ(texts[kFieldDownloadAffiliateID], u"7");
  EXPECT_EQ(texts[kFieldDownloadName], u"First Player");
}

// Tests every refusal of a field setting: the message names the problem and no
// output is produced.
TEST_F(BuiltInstaller, BadSettingsAreRefusedWithoutOutput) {
  struct Case {
    FieldSetting setting;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {{"DownloadAffiliateID", std::string(33, '1')}, "DownloadAffiliateID: 33 UTF-16 units, room for 32"},
      {{"CustomValue03", std::string(64, 'x') + "\xC3\xA9"}, "CustomValue03: 65 UTF-16 units, room for 64"},
      {{"DownloadName", std::string(63, 'x') + "\xF0\x9F\x8E\xB0"}, "DownloadName: 65 UTF-16 units"},
      {{"DownloadAffiliateID", "12 34"}, "character U+0020 at position 3 is not allowed"},
      {{"DownloadID", "a&b"}, "character U+0026 at position 2"},
      {{"DownloadEmail", "a b@x"}, "DownloadEmail: character U+0020"},
      {{"DownloadName", "line\nbreak"}, "character U+000A at position 5"},
      {{"CustomName01", std::string("a\x7F")}, "character U+007F"},
      {{"DownloadName", "\xC3"}, "not valid UTF-8"},
      {{"DownloadName", "\xED\xA0\x80"}, "not valid UTF-8"},
      {{"DownloadName", "\xC0\xAF"}, "not valid UTF-8"},
      {{"DownloadAdID", "77"}, "unknown field 'DownloadAdID'"},
      {{"Download Affiliate Id", "1"}, "unknown field"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<uint8_t> output = {1, 2, 3};
    const StampResult result = StampInstaller(input_, {c.setting}, &output);
    EXPECT_FALSE(result.ok) << c.setting.name << "=" << c.setting.value;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_TRUE(output.empty());
  }
  std::vector<uint8_t> output;
  const StampResult twice =
      StampInstaller(input_, {{"DownloadID", "1"}, {"Download ID", "2"}}, &output);
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.error.find("DownloadID: given twice"), std::string::npos) << twice.error;
}

// Tests that inputs that are not an install.exe with reserved fields are refused:
// no PE file, a cut file, a program whose version block has the fields without
// room (CASINO_NO_ROOM_EXE), and one whose block has no translation table
// (CASINO_NO_TRANSLATION_EXE).
TEST_F(BuiltInstaller, InputsWithoutReservedFieldsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"text", std::vector<uint8_t>(4096, 'x'), "not a Windows program"},
      {"cut to its headers", std::vector<uint8_t>(input_.begin(), input_.begin() + 1024),
       "beyond the end of the file"},
      {"fields without room", ReadBytes(Environment("CASINO_NO_ROOM_EXE")), "no reserved room for"},
      {"no translation table", ReadBytes(Environment("CASINO_NO_TRANSLATION_EXE")),
       "no translation table"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> output;
    const StampResult result = StampInstaller(c.input, {{"DownloadID", "1"}}, &output);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << c.what << ": " << result.error;
    EXPECT_TRUE(output.empty()) << c.what;
  }
}

// Tests signing with a throw-away certificate: a signed build verifies; stamping
// it without a certificate removes the signature (and says so); stamping it with
// the certificate gives a copy that verifies and holds the stamped values.
TEST_F(BuiltInstaller, SignedCopiesVerifyAndStampingResigns) {
  ScratchFolder folder;
  SignOptions sign;
  MakeCertificate(folder, &sign);
  const std::string signed_build = folder.File("signed.exe");
  std::string error, log;
  ASSERT_TRUE(SignFile(path_, signed_build, sign, &error)) << error;
  EXPECT_TRUE(VerifySignature(signed_build, sign.certificate, "osslsigncode", &log)) << log;

  std::vector<uint8_t> unsigned_copy;
  const StampResult removed =
      StampInstaller(ReadBytes(signed_build), {{"DownloadAffiliateID", "1234"}}, &unsigned_copy);
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(removed.signature_removed);
  PeImage image;
  ASSERT_TRUE(ParsePeImage(unsigned_copy, &image, &error));
  EXPECT_EQ(image.certificate_size, 0u);
  ASSERT_TRUE(WriteFileAtomically(folder.File("unsigned.exe"), unsigned_copy, &error));
  EXPECT_FALSE(
      VerifySignature(folder.File("unsigned.exe"), sign.certificate, "osslsigncode", &log));

  std::vector<uint8_t> resigned;
  ASSERT_TRUE(SignBytes(unsigned_copy, &resigned, sign, folder.File(""), &error)) << error;
  ASSERT_TRUE(WriteFileAtomically(folder.File("resigned.exe"), resigned, &error));
  EXPECT_TRUE(VerifySignature(folder.File("resigned.exe"), sign.certificate, "osslsigncode", &log))
      << log;
  EXPECT_EQ(Fields(resigned)[kFieldDownloadAffiliateID], u"1234");
}

// Tests that a failing signer leaves no output file and reports its message.
TEST(CodeSigner, FailureLeavesNoOutput) {
  ScratchFolder folder;
  SignOptions sign;
  sign.certificate = folder.File("missing-cert.pem");
  sign.key = folder.File("missing-key.pem");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(folder.File("in.exe"), std::vector<uint8_t>(100, 'M'), &error));
  EXPECT_FALSE(SignFile(folder.File("in.exe"), folder.File("out.exe"), sign, &error));
  EXPECT_NE(error.find("osslsigncode failed"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder.File("out.exe")));
}

// Tests the NAME=VALUE forms of the command line and the fields file.
TEST(FieldSettings, ParsesOptionsAndFiles) {
  FieldSetting setting;
  std::string error;
  ASSERT_TRUE(ParseFieldSetting("CustomValue01=a=b", &setting, &error));
  EXPECT_EQ(setting.name, "CustomValue01");
  EXPECT_EQ(setting.value, "a=b");
  ASSERT_TRUE(ParseFieldSetting("DownloadID=", &setting, &error));
  EXPECT_EQ(setting.value, "");
  EXPECT_FALSE(ParseFieldSetting("DownloadID", &setting, &error));
  EXPECT_FALSE(ParseFieldSetting("=1", &setting, &error));

  std::vector<FieldSetting> settings;
  ASSERT_TRUE(ParseFieldFile("# affiliate 12\r\n\r\nDownloadAffiliateID=12\r\nDownload Name=Jörg\n",
                             &settings, &error))
      << error;
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].value, "12");
  EXPECT_EQ(settings[1].name, "Download Name");
  EXPECT_EQ(settings[1].value, "Jörg");
  settings.clear();
  EXPECT_FALSE(ParseFieldFile("DownloadID=1\nbroken\n", &settings, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

}  // namespace
}  // namespace casino_ops
