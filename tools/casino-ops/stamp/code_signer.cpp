/*
 * Signs and verifies Windows programs by running osslsigncode, and holds the file helpers this
 * needs. SignFile builds the argument list, Run starts the tool with its output going to a log
 * file, and the log supplies the error message. Results are written under a temporary name in the
 * target's folder and then renamed into place. SignBytes wraps the same path for data in memory,
 * passing it through two temporary files.
 */
#include "code_signer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace casino_ops {
namespace {

// A unique temporary name in `folder` for this process.
std::string TemporaryName(const std::string& folder, const char* what) {
  // The process id separates processes and the atomic counter separates calls and threads: the
  // first call in process 4321 gives ".casino-ops-4321-1-signed.exe". Only the name is made, not
  // the file.
  static std::atomic<unsigned> counter{0};
  return folder + "/.casino-ops-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
         "-" + what;
}

// "a/b.exe" gives "a", "b.exe" gives "." and "/b.exe" gives "/", so the result can always be
// joined with a slash and a name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Runs `argv` with stdout and stderr into `log`; waits at most `timeout_seconds`.
// Returns the exit status, or -1 when it could not start or was killed.
int Run(const std::vector<std::string>& args, const std::string& log, int timeout_seconds) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as stdin, a tool that prompts reads end of file instead of waiting for a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open of descriptor 1, so that stderr joins the log and not the parent's
  // stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the child runs, so the loop can watch the deadline between sleeps of
    // 5 ms.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child still has to be waited for, or it would remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit status is 0 to 255, so -1 cannot be mistaken for one; a child ended by a signal also
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last non-empty lines of a tool's output, for an error message.
std::string Tail(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  const size_t keep = 600;
  // The cut counts bytes, not lines: from 1000 bytes the last 600 are kept behind "...", where a
  // tool usually states its error.
  return trimmed.size() > keep ? "..." + trimmed.substr(trimmed.size() - keep) : trimmed;
}

}  // namespace

bool WantsSigning(const SignOptions& options) {
  return !options.certificate.empty() && !options.key.empty();
}

bool SignFile(const std::string& input, const std::string& output, const SignOptions& options,
              std::string* error) {
  if (!WantsSigning(options)) {
    *error = "signing needs both a certificate and a key";
    return false;
  }
  const std::string folder = FolderOf(output);
  // Placed in the output's folder because rename works only within one file system.
  const std::string signed_copy = TemporaryName(folder, "signed.exe");
  const std::string log = TemporaryName(folder, "osslsigncode.log");

  // osslsigncode replaces an existing signature (it nests only when asked to).
  std::vector<std::string> args = {
      options.osslsigncode, "sign", "-certs", options.certificate, "-key",
      options.key,          "-h",   "sha256"};
  if (!options.password_file.empty()) {
    // Only the file's path goes on the command line, so the password itself does not show in the
    // process list.
    args.insert(args.end(), {"-readpass", options.password_file});
  }
  if (!options.description.empty()) args.insert(args.end(), {"-n", options.description});
  if (!options.timestamp_url.empty()) args.insert(args.end(), {"-ts", options.timestamp_url});
  args.insert(args.end(), {"-in", input, "-out", signed_copy});
  const int status = Run(args, log, options.timeout_seconds);
  const std::string messages = ReadText(log);
  // The log is read first and then removed whatever the outcome.
  std::remove(log.c_str());
  if (status != 0) {
    std::remove(signed_copy.c_str());
    *error = status < 0 ? "osslsigncode could not run or did not finish in time"
                        : "osslsigncode failed: " + Tail(messages);
    return false;
  }
  // The rename replaces an existing output in one step, so a reader finds either the old file or
  // the signed one.
  if (std::rename(signed_copy.c_str(), output.c_str()) != 0) {
    *error = "cannot write " + output + ": " + std::strerror(errno);
    std::remove(signed_copy.c_str());
    return false;
  }
  return true;
}

bool SignBytes(const std::vector<uint8_t>& input, std::vector<uint8_t>* output,
               const SignOptions& options, const std::string& work_folder, std::string* error) {
  const std::string in = TemporaryName(work_folder, "in.exe");
  const std::string out = TemporaryName(work_folder, "out.exe");
  // The chain stops at the first failure, whose message stays in `error`. `output` is filled only
  // after signing has succeeded.
  bool ok = WriteFileAtomically(in, input, error) && SignFile(in, out, options, error) &&
            ReadWholeFile(out, output, error);
  // Both names are removed on every outcome; removing one that was not created does no harm.
  std::remove(in.c_str());
  std::remove(out.c_str());
  return ok;
}

bool VerifySignature(const std::string& file, const std::string& ca_file,
                     const std::string& osslsigncode, std::string* output) {
  const std::string log = TemporaryName(FolderOf(file), "verify.log");
  // Allows 60 seconds. A tool that could not start or ran out of time gives -1 and so counts as
  // not verified, just like a failed check.
  const int status = Run({osslsigncode, "verify", "-CAfile", ca_file, "-in", file}, log, 60);
  *output = ReadText(log);
  std::remove(log.c_str());
  return status == 0;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // The stream-buffer iterators copy raw bytes without skipping white space, and assign replaces
  // whatever the vector held.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  const std::string temporary = TemporaryName(FolderOf(path), "part");
  {
    // The stream lives in its own block so that it is closed before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::remove(temporary.c_str());
      *error = "cannot write " + path;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace casino_ops
