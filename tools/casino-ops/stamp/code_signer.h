// Authenticode signing of Windows programs through osslsigncode (started as a
// child process with an argument vector, never through a shell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace casino_ops {

struct SignOptions {
  std::string certificate;    // PEM certificate (chain) of the operator
  std::string key;            // PEM private key
  std::string password_file;  // file holding the key's password; empty: key unencrypted
  std::string timestamp_url;  // RFC 3161 time-stamp server; empty: no time stamp
  std::string description;    // shown by Windows as the signed content's name
  std::string osslsigncode = "osslsigncode";  // the program, looked up on PATH
  int timeout_seconds = 120;  // a hung signer (an unreachable time-stamp server) is killed
};

// True when sign options name a certificate (both certificate and key are set).
bool WantsSigning(const SignOptions& options);

// Signs the file `input` into `output` (a new file; an existing one is replaced).
// An existing signature of the input is replaced. False with osslsigncode's own
// message when it fails; `output` is then removed.
bool SignFile(const std::string& input, const std::string& output, const SignOptions& options,
              std::string* error);

// The same on bytes in memory (through temporary files in `work_folder`).
bool SignBytes(const std::vector<uint8_t>& input, std::vector<uint8_t>* output,
               const SignOptions& options, const std::string& work_folder, std::string* error);

// Runs `osslsigncode verify` on `file` against `ca_file`; true when it passes.
bool VerifySignature(const std::string& file, const std::string& ca_file,
                     const std::string& osslsigncode, std::string* output);

// Reads or writes a whole file; false with a message on failure. WriteFileAtomically
// writes a temporary file beside `path` and renames it, so `path` is either the old
// file or the complete new one.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace casino_ops
