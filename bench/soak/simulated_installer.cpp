#include "soak/simulated_installer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "delta/delta_session.h"
#include "library/string.h"
#include "net/download_owner.h"
#include "net/locator_protocol.h"
#include "net/package_list_protocol.h"
#include "packages/package.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

// A blocking TCP connection to 127.0.0.1 whose every wait ends after a set time.
class Connection {
 public:
  // The limits are set before connect, so on Linux the send limit bounds the connecting too. A
  // wait_seconds of 0 would mean no limit to the socket. Failure shows only through connected(),
  // which callers must ask before they rely on the connection.
  Connection(int port, int wait_seconds) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    timeval limit = {wait_seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another socket.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  // Loops because send may take only part of the data. MSG_NOSIGNAL makes a connection closed by
  // the peer an error return here instead of a SIGPIPE, whose default action ends the process.
  bool Send(const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(const std::string& text) {
    return Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Appends what arrives next; false when the peer closed, failed or stayed silent.
  bool Receive(std::string* into) {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    into->append(chunk, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// False only when the file can't be opened; an empty file gives an empty string and true.
bool ReadFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

// The installer's owner and transport of one delta session: sends on the
// current connection and remembers how the connection's work ended.
class DeltaDriver : public DeltaSession::Transport, public DownloadOwner {
 public:
  // Any value but kRunning ends the receive loop of InstallByDelta: kNextPackage leads to a new
  // connection in the same pass, kPassDone ends the pass and kFailed ends the installation with
  // the text in `failure`.
  enum Outcome { kRunning, kNextPackage, kPassDone, kFailed };

  // Sends go to `connection` from now on (nullptr: nowhere).
  void Use(Connection* connection) { connection_ = connection; }
  // With no connection in use the send is refused, so a pointer to a closed connection is not
  // followed after Use(nullptr).
  bool Send(const uint8_t* data, size_t size) override {
    return connection_ != nullptr && connection_->Send(data, size);
  }
  void Fail(int message_id, int kind) override {
    Failed("session failure " + std::to_string(message_id) + " kind " + std::to_string(kind));
  }
  void NextPackage() override { outcome = kNextPackage; }
  void ContinueDownload() override { outcome = kPassDone; }
  void ReportFailure(int message_id, bool) override {
    Failed("reported failure " + std::to_string(message_id));
  }
  void FailDownload(int message_id) override {
    Failed("fatal failure " + std::to_string(message_id));
  }
  void AddProgress(uint32_t) override {}

  Outcome outcome = kRunning;
  std::string failure;

 private:
  void Failed(const std::string& what) {
    outcome = kFailed;
    failure = what;
  }
  Connection* connection_ = nullptr;
};

// "http://127.0.0.1:8080/prefix" -> port 8080, path prefix "/prefix". False for
// anything else: the soak serves the CDN on loopback only.
bool SplitCdnUrl(const std::string& url, int* port, std::string* prefix) {
  const std::string head = "http://127.0.0.1:";
  if (url.compare(0, head.size(), head) != 0) return false;
  size_t end = 0;
  const std::string rest = url.substr(head.size());
  *port = std::atoi(rest.c_str());
  // atoi stopped at the first character that is no digit, so the rest from the slash on is the
  // prefix. Trailing slashes are then dropped because FetchCdn adds its own: "/files/" becomes
  // "/files", and "/" becomes empty.
  end = rest.find('/');
  *prefix = end == std::string::npos ? std::string() : rest.substr(end);
  while (!prefix->empty() && prefix->back() == '/') prefix->pop_back();
  return *port > 0;
}

// Keeps slashes as path separators and writes other reserved bytes as % and two hex digits, so "a
// b/c" becomes "a%20b/c". The bytes are taken as unsigned, since isalnum is undefined for negative
// values and %02X would print more than two digits for them.
std::string PercentEncode(const std::string& path) {
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

SimulatedInstaller::SimulatedInstaller(const SoakSetup& setup, SoakCounters* counters,
                                       fs::path folder)
    : setup_(setup), counters_(counters), folder_(std::move(folder)) {}

// Deletes everything in folder_ first, so the folder must belong to this installer alone. A failed
// cycle leaves its files there until the next one starts, and is not counted in `cycles`. The
// filesystem calls made without an error code throw instead of filling `failure`.
bool SimulatedInstaller::RunCycle(std::string* failure) {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  fs::create_directories(folder_);
  int package_port = 0;
  std::string cdn;
  std::vector<std::string> names;
  if (!Locate(&package_port, &cdn, failure)) return false;
  if (!ListPackages(package_port, &names, failure)) return false;
  // Each time the cycle number is a multiple of 4, an installation is cut off once its second pass
  // has received 1 MiB. The folder is not emptied afterwards, so the fresh installation below has
  // to cope with whatever the cancelled one left.
  if (++cycle_number_ % 4 == 0) {
    constexpr uint64_t kCancelAfter = 1 << 20;
    if (!InstallByDelta(package_port, names, kCancelAfter, failure)) {
      *failure = "cancelled installation: " + *failure;
      return false;
    }
    ++counters_->cancelled;
  }
  if (!InstallByDelta(package_port, names, 0, failure) || !CheckAndMoveStaged(names, failure)) {
    *failure = "fresh installation: " + *failure;
    return false;
  }

  // The update: a few bytes of the largest installed file differ from the server's.
  fs::path largest;
  uintmax_t largest_size = 0;
  // CheckAndMoveStaged has removed the staging folder by now, so the search meets installed files
  // only.
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (entry.is_regular_file() && entry.file_size() > largest_size) {
      largest = entry.path();
      largest_size = entry.file_size();
    }
  }
  if (largest_size > 0) {
    // Opening for both reading and writing keeps the contents; opening for writing alone would
    // truncate the file.
    std::fstream file(largest, std::ios::binary | std::ios::in | std::ios::out);
    // For a file of 700 bytes the offsets are 100, 350 and 699. XOR with a nonzero value is sure
    // to change a byte, and the size stays the same. The seekp is needed because get moved the
    // position on, and a stream must be repositioned between reading and writing.
    for (const uintmax_t at : {largest_size / 7, largest_size / 2, largest_size - 1}) {
      file.seekg(static_cast<std::streamoff>(at));
      const int c = file.get();
      file.seekp(static_cast<std::streamoff>(at));
      file.put(static_cast<char>(c ^ 0x5A));
    }
  }
  if (!InstallByDelta(package_port, names, 0, failure) || !CheckAndMoveStaged(names, failure)) {
    *failure = "update: " + *failure;
    return false;
  }
  if (!FetchCdn(cdn, failure)) return false;
  fs::remove_all(folder_, ignored);
  ++counters_->cycles;
  return true;
}

bool SimulatedInstaller::Locate(int* package_port, std::string* cdn, std::string* failure) {
  // Each type of request gets a connection of its own: the server reply yields the package port,
  // the text reply the CDN address.
  for (const uint8_t type : {locator::kTypeServers, locator::kTypeText}) {
    Connection connection(setup_.locator_port, setup_.wait_seconds);
    if (!connection.connected()) {
      *failure = "locator: no connection";
      return false;
    }
    uint8_t request[locator::kMaxMessageSize];
    const int size = locator::BuildLocatorRequest(
        type, setup_.casino_name.data(), static_cast<int>(setup_.casino_name.size()), request);
    ++counters_->locator_requests;
    if (!connection.Send(request, static_cast<size_t>(size))) {
      *failure = "locator: send failed";
      return false;
    }
    std::string received;
    locator::LocatorReply reply;
    for (;;) {
      // The whole buffer is parsed again after each read, as a reply may arrive in pieces. When
      // reading ends, by a close or by the time limit, the at-close parser judges what has
      // arrived.
      const bool more = connection.Receive(&received);
      const int count = static_cast<int>(received.size());
      reply = more ? locator::ParseLocatorReply(Bytes(received), count, type)
                   : locator::ParseLocatorReplyAtClose(Bytes(received), count, type);
      if (reply.action != locator::ReplyAction::kIncomplete) break;
    }
    counters_->bytes_received += received.size();
    if (type == locator::kTypeServers) {
      if (reply.action != locator::ReplyAction::kUseServers || !reply.servers[0].numeric ||
          reply.servers[0].address != 0x7F000001u) {
        *failure = "locator: no numeric first server in the server reply";
        return false;
      }
      *package_port = reply.servers[0].port + 2052;
    } else {
      if (reply.action != locator::ReplyAction::kUseText) {
        *failure = "locator: no text reply";
        return false;
      }
      cdn->assign(reinterpret_cast<const char*>(reply.text),
                  static_cast<size_t>(reply.text_length));
    }
  }
  return true;
}

// Appends to `names` without clearing it, so the caller passes an empty list. The order of the
// reply is kept and becomes the order of installation. An empty list counts as a refusal.
bool SimulatedInstaller::ListPackages(int package_port, std::vector<std::string>* names,
                                      std::string* failure) {
  Connection connection(package_port, setup_.wait_seconds);
  uint8_t request[package_list::kRequestSize];
  package_list::BuildPackageListRequest(request);
  ++counters_->list_requests;
  if (!connection.connected() || !connection.Send(request, sizeof(request))) {
    *failure = "package list: no connection";
    return false;
  }
  // The installer's receive buffer.
  constexpr int kBuffer = 8192;
  std::string received;
  for (;;) {
    if (!connection.Receive(&received)) {
      *failure = "package list: closed or silent before the reply";
      return false;
    }
    const auto reply = package_list::ParsePackageListReply(
        Bytes(received), static_cast<int>(received.size()), kBuffer);
    if (reply.action == package_list::ReplyAction::kIncomplete) continue;
    // The parser wants these bytes dropped; the reply is then looked for in what follows.
    if (reply.action == package_list::ReplyAction::kDiscard) {
      received.erase(0, static_cast<size_t>(reply.consumed));
      continue;
    }
    counters_->bytes_received += received.size();
    if (reply.action == package_list::ReplyAction::kFail || reply.packages.empty()) {
      *failure = "package list: refused";
      return false;
    }
    for (const auto& package : reply.packages) names->push_back(package.name);
    return true;
  }
}

// Drives one DeltaSession through two passes over all packages, with a new connection whenever the
// session asks for the next package. A cancel_after of 0 means no cancelling; otherwise the call
// returns true as soon as the second pass has received that many bytes. The files end up under
// _patch, where CheckAndMoveStaged picks them up.
bool SimulatedInstaller::InstallByDelta(int package_port, const std::vector<std::string>& names,
                                        uint64_t cancel_after, std::string* failure) {
  const uint32_t count = static_cast<uint32_t>(names.size());
  std::unique_ptr<PackageManagement::Package[]> packages(new PackageManagement::Package[count]);
  for (uint32_t i = 0; i < count; ++i) {
    packages[i].SetName(Library::FromAnsi(names[i].c_str()));
  }
  DeltaDriver driver;
  // Declared after the driver and the packages it points to, so it is destroyed before them.
  DeltaSession session(
      &driver, &driver, packages.get(), count,
      PackageManagement::InstallLayout(Library::String(folder_.wstring().c_str())));
  uint64_t second_pass_bytes = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // One connection per package, and never more than that.
    bool pass_done = false;
    for (uint32_t connection_number = 0; !pass_done; ++connection_number) {
      // Stops a session that never reports the end of its pass from connecting forever. With 3
      // packages, connection numbers 0 to 3 are let through and number 4 fails.
      if (connection_number > count) {
        *failure = "delta: more connections than packages";
        return false;
      }
      Connection connection(package_port, setup_.wait_seconds);
      ++counters_->delta_connections;
      if (!connection.connected()) {
        *failure = "delta: no connection";
        return false;
      }
      driver.Use(&connection);
      // Reset before the session is touched, since OnConnect may already send, and a callback from
      // it may set the outcome; the loop below is then skipped.
      driver.outcome = DeltaDriver::kRunning;
      session.Restart();
      session.OnConnect();
      std::string buffer;
      while (driver.outcome == DeltaDriver::kRunning) {
        const size_t before = buffer.size();
        if (!connection.Receive(&buffer)) {
          *failure = "delta: server closed or silent in state " +
                     std::to_string(static_cast<int>(session.state())) + ", pass " +
                     std::to_string(pass + 1) + ", package " +
                     std::to_string(session.package_index());
          return false;
        }
        counters_->bytes_received += buffer.size() - before;
        if (pass == 1 && cancel_after > 0) {
          second_pass_bytes += buffer.size() - before;
          // The player cancels: the connection closes with the server still sending.
          if (second_pass_bytes >= cancel_after) return true;
        }
        // The session returns how many bytes it used. The rest stays at the front of the buffer
        // and is offered again together with the next bytes, so a message split over two reads
        // comes out whole. Once the outcome has changed, the buffer is done with.
        const int used = session.OnReceive(Bytes(buffer), static_cast<int>(buffer.size()));
        if (driver.outcome == DeltaDriver::kRunning) buffer.erase(0, static_cast<size_t>(used));
      }
      // The connection is destroyed at the end of this round while the driver lives on, so it must
      // let go of the pointer.
      driver.Use(nullptr);
      if (driver.outcome == DeltaDriver::kFailed) {
        *failure = "delta: " + driver.failure;
        return false;
      }
      pass_done = driver.outcome == DeltaDriver::kPassDone;
    }
  }
  return true;
}

// Compares each package with the server's own files and only then copies it over the installation,
// one package after another. When a later package fails, earlier ones have already been moved.
bool SimulatedInstaller::CheckAndMoveStaged(const std::vector<std::string>& names,
                                            std::string* failure) {
  const fs::path staging = folder_ / "_patch";
  for (const std::string& name : names) {
    const fs::path source = setup_.packages / name;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), source);
      // A file whose right version is installed already is not staged again.
      const fs::path staged = staging / name / relative;
      std::string want, got;
      // With nothing staged, the installed file itself must match. After RunCycle has damaged a
      // file, an update that failed to stage it is therefore caught here.
      if (!ReadFile(entry.path(), &want) ||
          !ReadFile(fs::exists(staged) ? staged : folder_ / relative, &got) || want != got) {
        *failure = "delta: staged " + name + "/" + relative.string() + " differs from the server's";
        return false;
      }
    }
    // A package with nothing to renew may have no staging folder. Overwriting is needed for the
    // update, where the damaged file is still in place.
    if (fs::exists(staging / name)) {
      fs::copy(staging / name, folder_,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  // Leftovers would be taken for newly staged files by the next check.
  fs::remove_all(staging);
  return true;
}

// Requests the files one at a time and keeps the connection between them until an answer says it
// closes. Status and body must both match what the setup holds for the path.
bool SimulatedInstaller::FetchCdn(const std::string& cdn, std::string* failure) {
  int port = 0;
  std::string prefix;
  if (!SplitCdnUrl(cdn, &port, &prefix)) {
    *failure = "cdn: the locator's address is not a loopback URL: " + cdn;
    return false;
  }
  std::unique_ptr<Connection> connection;
  for (const auto& [path, bytes] : setup_.cdn_files) {
    if (!connection) {
      connection = std::make_unique<Connection>(port, setup_.wait_seconds);
      if (!connection->connected()) {
        *failure = "cdn: no connection";
        return false;
      }
    }
    ++counters_->http_requests;
    if (!connection->Send("GET " + PercentEncode(prefix + "/" + path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      *failure = "cdn: send failed";
      return false;
    }
    std::string received;
    size_t header_end = std::string::npos;
    while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
      if (!connection->Receive(&received)) {
        *failure = "cdn: closed or silent before the answer to " + path;
        return false;
      }
    }
    std::string head = received.substr(0, header_end);
    // Header names may come in any case, so the head is lowered before the searches. They start
    // with a line break in order to match only at the start of a header line.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In "http/1.1 200 ok" the status begins at offset 9; a head too short to hold one gives 0,
    // which fails below.
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    const size_t length_at = head.find("\r\ncontent-length:");
    // The 17 skips the line break and "content-length:". With the head ending at 100 and a length
    // of 50, reading goes on until 154 bytes are there, 4 of them the blank line's. Without the
    // header the length counts as 0.
    const size_t length = length_at == std::string::npos
                              ? 0
                              : std::strtoul(head.c_str() + length_at + 17, nullptr, 10);
    const bool closes = head.find("\r\nconnection: close") != std::string::npos;
    while (received.size() < header_end + 4 + length) {
      if (!connection->Receive(&received)) {
        *failure = "cdn: body of " + path + " cut short";
        return false;
      }
    }
    counters_->bytes_received += received.size();
    // Compares everything after the head, so surplus bytes fail as well as wrong ones.
    if (status != 200 || received.compare(header_end + 4, std::string::npos, bytes) != 0) {
      *failure = "cdn: " + path + " answered " + std::to_string(status) + " or with other bytes";
      return false;
    }
    // The next file then opens a new connection instead of sending into one the server is closing.
    if (closes) connection.reset();
  }
  return true;
}

}  // namespace soak
