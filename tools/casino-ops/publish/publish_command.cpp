// `casino-ops publish --packages <folder> --out <cdn folder> [--description <file>]
//                     [--sign-key <key>] [--cd <cd folder> --installer <install.exe>]
//                     [--no-encodings]`
// `casino-ops keygen --key <file>`
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cd_image_command.h"
#include "cdn_publisher.h"
#include "commands.h"
#include "content_signer.h"
#include "fresh_encodings.h"
#include "installed_records.h"
#include "package_signing.h"
#include "terminal_progress.h"

namespace casino_ops {

namespace {

// Filled in by the command line parser and read only when the subcommand's callback runs.
struct PublishCommandOptions {
  std::string packages_folder;
  std::string description_file;
  std::string out_folder;
  std::string created_on;
  std::string sign_key;
  bool quiet = false;
  bool no_encodings = false;
  CdImageCommandOptions cd;
};

// Runs the steps in a fixed order: sign, publish, check, encode, CD image. Each step works on what
// the earlier ones left on disk, and the first failure ends the run with a nonzero exit code.
int RunPublish(const PublishCommandOptions& options) {
  PublishOptions publish;
  publish.packages_folder = options.packages_folder;
  publish.out_folder = options.out_folder;
  publish.created_on = options.created_on;
  const std::filesystem::path description =
      options.description_file.empty()
          ? std::filesystem::path(options.packages_folder) / "publish.ini"
          : std::filesystem::path(options.description_file);
  // Declared outside the if because the sign_list callback keeps a reference to it and is called
  // during publishing, and because the check further down asks for its public key.
  ContentSigner signer;
  if (!options.sign_key.empty()) {
    std::string error;
    std::vector<std::string> signed_files;
    // Signing comes before publishing, since the statements and signatures are written into the
    // source folders that the publisher then reads. The || skips signing when the key does not
    // load, and either failure leaves its message in the same error string.
    if (!signer.Load(options.sign_key, &error) ||
        !SignPackageSources(description, options.packages_folder, signer, &signed_files, &error)) {
      std::cerr << "casino-ops publish: " << error << "\n";
      return 1;
    }
    if (!options.quiet) {
      for (const std::string& path : signed_files) std::cout << "signed " << path << "\n";
    }
    // Set only when a key was given; without one the publisher receives no signing function.
    publish.sign_list = [&signer](const std::string& bytes) { return signer.Sign(bytes); };
  }
  TerminalProgress progress(!options.quiet);
  // The callback is installed only when progress is shown, so a quiet run hands over an empty
  // function.
  if (progress.on()) {
    publish.progress = [&progress](int package, int packages, uint64_t files) {
      progress.Show("publishing package " + std::to_string(package) + " of " +
                    std::to_string(packages) + ", " + std::to_string(files) + " files");
    };
  }
  const PublishResult result = PublishCdnWithRecordsFromFile(description, publish);
  // The progress text is taken away before anything else is printed, so that messages do not run
  // into it. The same holds for the later Clear calls.
  progress.Clear();
  // Warnings are printed before the result is looked at, so they appear in a quiet run and in a
  // failed one too.
  for (const std::string& warning : result.warnings) std::cerr << "warning: " << warning << "\n";
  if (!options.quiet) {
    for (const std::string& path : result.written) std::cout << "wrote " << path << "\n";
  }
  if (!result.ok) {
    std::cerr << "casino-ops publish: " << result.error << "\n";
    return 1;
  }
  // What was written must be what an installer can install.
  // Signed content is checked as an installer that trusts the signing key would.
  std::vector<PackageManagement::PublicKey> keys;
  // Without a signing key the list stays empty, and the check runs with no key to trust.
  if (signer.IsLoaded()) keys.push_back(signer.PublicKey());
  progress.Show("checking the published tree", true);
  const int check = RunCheck(options.out_folder, keys, true, std::cout, std::cerr);
  progress.Clear();
  // The tree is already written at this point; a failed check stops the later steps but does not
  // take the tree back.
  if (check != 0) {
    std::cerr << "casino-ops publish: the published tree fails the installer's check\n";
    return 1;
  }
  // Encodings are made from the source folders, not from the published tree, and only after the
  // check has passed.
  if (!options.no_encodings) {
    const FreshEncodingsResult encodings = WriteFreshEncodings(
        description, options.packages_folder, [&progress](uint64_t done, uint64_t files) {
          // The callback gets the number of files already done, so one is added to name the
          // current file: 0 done of 12 shows as "file 1 of 12".
          progress.Show("encoding for fresh installs: file " + std::to_string(done + 1) + " of " +
                        std::to_string(files));
        });
    progress.Clear();
    if (!encodings.ok) {
      std::cerr << "casino-ops publish: " << encodings.error << "\n";
      return 1;
    }
    if (!options.quiet) {
      for (const std::string& path : encodings.written) std::cout << "encoded " << path << "\n";
      for (const std::string& path : encodings.removed) std::cout << "removed " << path << "\n";
    }
  }
  // Called on every run that gets this far, whether or not CD options were given. Its nonzero
  // result becomes the exit code of the command as it is.
  const int cd = RunCdImage(options.cd, options.packages_folder, description, options.quiet);
  if (cd != 0) return cd;
  if (!options.quiet) {
    // An empty list of written files means that nothing in the tree had to change, which gives the
    // other wording.
    std::cout << (result.written.empty() ? "CDN tree already up to date: " : "CDN tree published: ")
              << options.out_folder << "\n";
  }
  return 0;
}

}  // namespace

void AddPublishCommand(CLI::App& app) {
  // The options live in a shared pointer because parsing starts only after this function has
  // returned. The parser keeps references to the fields, and the callback's copy of the pointer
  // keeps them alive.
  auto options = std::make_shared<PublishCommandOptions>();
  CLI::App* publish = app.add_subcommand(
      "publish",
      "Turn package folders into the CDN tree the installer downloads from (package list, "
      "manifests, files, archives, protected CRCs); only what changed is rewritten");
  publish->footer(
      "Names: a package name is letters, digits, '_', '-', '.', starting with a letter or digit "
      "(at most 100); a version is 1-40 printable ASCII characters without blanks or , ( ) [ ] "
      "; =; file paths are printable ASCII without < > : \" \\ | ? *, no component '.', '..', "
      "starting with '-', ending with '.' or a blank, or a Windows device name (CON, NUL, COM1, "
      "...); symbolic links are refused. See tools/casino-ops/publish/README.md.");
  publish
      ->add_option("--packages", options->packages_folder,
                   "Folder holding one source folder per package")
      ->required();
  publish->add_option("--out", options->out_folder, "The CDN tree to write or update")->required();
  publish->add_option("--description", options->description_file,
                      "Description file (default: <packages>/publish.ini)");
  publish->add_option("--sign-key", options->sign_key,
                      "Ed25519 private key (casino-ops keygen): sign every package in its source "
                      "folder (signed/<package>.statement and .sig) and the package list");
  publish->add_option("--created-on", options->created_on,
                      "created_on text of manifests written now (default: current UTC time)");
  AddCdImageOptions(publish, &options->cd);
  publish->add_flag("--no-encodings", options->no_encodings,
                    "Write no fresh-install encodings for the package server "
                    "(<packages>/-encodings); the server then encodes on request");
  publish->add_flag("--quiet", options->quiet, "Print nothing but warnings and errors");
  // A callback cannot return an exit code, so a nonzero result is thrown as CLI::RuntimeError,
  // which carries the code out of the parser.
  publish->callback([options]() {
    const int result = RunPublish(*options);
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

void AddKeygenCommand(CLI::App& app) {
  // Shared for the same reason as the publish options: add_option binds to the string now, while
  // the value arrives during parsing.
  auto key_file = std::make_shared<std::string>();
  CLI::App* keygen = app.add_subcommand(
      "keygen",
      "Make the Ed25519 key pair that signs published content: the private key (mode 0600) "
      "and <key>.pub, the text of the installer's CASINO_CONTENT_PUBLIC_KEYS setting");
  keygen->add_option("--key", *key_file, "Private key file to create (never overwritten)")
      ->required();
  keygen->callback([key_file]() {
    ContentSigner signer;
    std::string error;
    // Save runs only after Generate has succeeded, so a failed generation writes no file.
    if (!signer.Generate(&error) || !signer.Save(*key_file, &error)) {
      std::cerr << "casino-ops keygen: " << error << "\n";
      throw CLI::RuntimeError(1);
    }
    // For the private key only the path is printed. The public key is printed in full, as a line
    // ready for the setting it names.
    std::cout << "private key: " << *key_file << " (keep it off the CDN and the package server)\n"
              << "public key:  " << *key_file << ".pub\n"
              << "CASINO_CONTENT_PUBLIC_KEYS="
              << PackageManagement::PublicKeyText(signer.PublicKey()) << "\n";
  });
}

}  // namespace casino_ops
