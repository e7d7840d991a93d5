// `casino-ops stamp` and `casino-ops sign`: per-download identification fields
// written into a built install.exe, and Authenticode signing through osslsigncode.
#include <iostream>
#include <memory>

#include "code_signer.h"
#include "commands.h"
#include "installer_stamp.h"
#include "library/version_block.h"

namespace casino_ops {
namespace {

// Both commands parse into this type; sign uses only input, output and the signing options.
struct StampOptions {
  std::string input;
  std::string output;
  std::vector<std::string> fields;
  std::string fields_file;
  bool print = false;
  SignOptions sign;
};

// Prints the fields of `path` as the installer reads them: NAME=VALUE (UTF-8) for
// every non-empty field; a note on standard error when none is.
int PrintFields(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::vector<std::u16string> texts;
  std::string error;
  // The read comes first and stops the chain on failure, so error holds the message of the step
  // that failed.
  if (!ReadWholeFile(path, &bytes, &error) || !ReadStampedFields(bytes, &texts, &error)) {
    std::cerr << "stamp: " << path << ": " << error << '\n';
    return 1;
  }
  bool any = false;
  // The texts are matched to their names by position: texts[i] belongs to kDownloadFields[i].
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    std::cout << kDownloadFields[i].name << '=' << Utf16ToUtf8(texts[i]) << '\n';
    any = true;
  }
  // Standard output stays NAME=VALUE lines only; the note goes to the terminal.
  if (!any) std::cerr << "stamp: " << path << ": not stamped (every download field is empty)\n";
  // An unstamped file is a valid answer, so the exit code is 0 here too.
  return 0;
}

// The options write straight into sign, which must therefore outlive the parsing. None is required
// here because stamp can run without signing; AddSignCommand tightens that for itself.
void AddSignOptions(CLI::App* command, SignOptions* sign) {
  command->add_option("--cert", sign->certificate, "Operator's certificate (PEM)")
      ->check(CLI::ExistingFile);
  command->add_option("--key", sign->key, "Private key of the certificate (PEM)")
      ->check(CLI::ExistingFile);
  command->add_option("--pass-file", sign->password_file, "File holding the key's password")
      ->check(CLI::ExistingFile);
  command->add_option("--timestamp", sign->timestamp_url, "RFC 3161 time-stamp server URL");
  command->add_option("--description", sign->description, "Name of the signed content");
}

// Returns the exit code: 2 when the options or field settings cannot be used, 1 when reading,
// stamping, signing or writing fails, 0 on success. Settings are parsed before the input is read,
// so a typing mistake is reported first.
int RunStamp(const StampOptions& options) {
  if (options.print) return PrintFields(options.input);
  // Checked here and not by the parser, because --print needs no output.
  if (options.output.empty()) {
    std::cerr << "stamp: --output is required\n";
    return 2;
  }
  std::vector<FieldSetting> settings;
  std::string error;
  for (const std::string& text : options.fields) {
    FieldSetting setting;
    if (!ParseFieldSetting(text, &setting, &error)) {
      std::cerr << "stamp: " << error << '\n';
      return 2;
    }
    settings.push_back(setting);
  }
  if (!options.fields_file.empty()) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(options.fields_file, &bytes, &error) ||
        !ParseFieldFile(std::string(bytes.begin(), bytes.end()), &settings, &error)) {
      std::cerr << "stamp: " << options.fields_file << ": " << error << '\n';
      return 2;
    }
  }
  // True when exactly one of the two is given; both or neither passes.
  if (options.sign.certificate.empty() != options.sign.key.empty()) {
    std::cerr << "stamp: --cert and --key go together\n";
    return 2;
  }
  std::vector<uint8_t> input;
  if (!ReadWholeFile(options.input, &input, &error)) {
    std::cerr << "stamp: " << error << '\n';
    return 1;
  }
  std::vector<uint8_t> stamped;
  // Stamping works in memory, so a refused setting or an unsuitable input ends the command before
  // the output path is touched.
  const StampResult result = StampInstaller(input, settings, &stamped);
  if (!result.ok) {
    std::cerr << "stamp: " << options.input << ": " << result.error << "; nothing written\n";
    return 1;
  }
  if (WantsSigning(options.sign)) {
    // Stamp into a temporary file beside the output, then sign into the output.
    const std::string unsigned_copy = options.output + ".unsigned";
    const bool ok = WriteFileAtomically(unsigned_copy, stamped, &error) &&
                    SignFile(unsigned_copy, options.output, options.sign, &error);
    // Runs whether or not signing worked, so the intermediate copy does not stay behind. If it was
    // never created, the failed removal is ignored.
    std::remove(unsigned_copy.c_str());
    if (!ok) {
      std::cerr << "stamp: " << error << "; nothing written\n";
      return 1;
    }
    std::cout << "stamped and signed " << options.output << '\n';
    return 0;
  }
  if (!WriteFileAtomically(options.output, stamped, &error)) {
    std::cerr << "stamp: " << error << '\n';
    return 1;
  }
  std::cout << "stamped " << options.output << '\n';
  // Reached only without signing, as the signing branch has returned by now. The loss is a warning
  // on standard error, and the command still succeeds.
  if (result.signature_removed) {
    std::cerr << "stamp: " << options.input
              << " was signed; the signature was removed from the stamped copy (give --cert and "
                 "--key to sign it again)\n";
  }
  return 0;
}

}  // namespace

void AddStampCommand(CLI::App& app) {
  // The parser keeps pointers into these options and runs the callback after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<StampOptions>();
  CLI::App* stamp = app.add_subcommand(
      "stamp", "Write download identification fields into a copy of a built install.exe");
  stamp->add_option("input", options->input, "Built install.exe")
      ->required()
      ->check(CLI::ExistingFile);
  stamp->add_option("-o,--output", options->output, "Stamped copy to write");
  stamp->add_flag("--print", options->print,
                  "Print the input's fields as the installer reads them, and write nothing");
  // Each use adds one element: -f A=1 -f B=2 gives two texts, which RunStamp splits at the '='.
  stamp->add_option("-f,--field", options->fields,
                    "NAME=VALUE, e.g. DownloadAffiliateID=1234 (repeatable)");
  stamp->add_option("--fields", options->fields_file, "File of NAME=VALUE lines")
      ->check(CLI::ExistingFile);
  AddSignOptions(stamp, &options->sign);
  stamp->callback([options]() {
    const int result = RunStamp(*options);
    // A callback returns nothing, so a non-zero result leaves through CLI11's exception, which
    // carries it as the exit code.
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

void AddSignCommand(CLI::App& app) {
  auto options = std::make_shared<StampOptions>();
  CLI::App* sign = app.add_subcommand(
      "sign", "Sign a Windows program (install.exe, casino.exe) with the operator's certificate");
  sign->add_option("input", options->input, "Program to sign")
      ->required()
      ->check(CLI::ExistingFile);
  // There is no print mode here, so the parser itself can insist on the output.
  sign->add_option("-o,--output", options->output, "Signed copy to write")->required();
  AddSignOptions(sign, &options->sign);
  // Must follow AddSignOptions, which creates these options; get_option throws for a name that has
  // not been added.
  sign->get_option("--cert")->required();
  sign->get_option("--key")->required();
  sign->callback([options]() {
    std::string error;
    // Signs the input directly, with no stamping and no intermediate copy made here.
    if (!SignFile(options->input, options->output, options->sign, &error)) {
      std::cerr << "sign: " << error << "; nothing written\n";
      throw CLI::RuntimeError(1);
    }
    std::cout << "signed " << options->output << '\n';
  });
}

}  // namespace casino_ops
