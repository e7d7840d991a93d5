#include "net/net.h"

#include <new>

namespace {

constexpr wchar_t kWindowClass[] = L"CasinoNetClass";
constexpr UINT_PTR kConnectTimer = 0;
constexpr UINT_PTR kReplyTimer = 1;

int g_use_count = 0;
HINSTANCE g_instance = nullptr;
int g_connect_timeout_ms = Net::kDefaultConnectTimeoutMs;
int g_reply_timeout_ms = Net::kDefaultReplyTimeoutMs;

}  // namespace

bool Net::Startup(HINSTANCE instance) {
  g_instance = instance;
  ++g_use_count;
  if (g_use_count != 1) return true;
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    --g_use_count;
    return false;
  }
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &Net::WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  // A class left registered by an earlier Shutdown (a report window was still alive then)
  // is ours and usable.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    WSACleanup();
    --g_use_count;
    return false;
  }
  return true;
}

HINSTANCE Net::ModuleInstance() { return g_instance; }

void Net::Shutdown() {
  if (g_use_count <= 0) return;
  if (--g_use_count == 0) {
    UnregisterClassW(kWindowClass, g_instance);
    WSACleanup();
  }
}

Net::ScopedTimeoutsForTesting::ScopedTimeoutsForTesting(int connect_ms, int reply_ms)
    : saved_connect_ms_(g_connect_timeout_ms), saved_reply_ms_(g_reply_timeout_ms) {
  g_connect_timeout_ms = connect_ms;
  g_reply_timeout_ms = reply_ms;
}

Net::ScopedTimeoutsForTesting::~ScopedTimeoutsForTesting() {
  g_connect_timeout_ms = saved_connect_ms_;
  g_reply_timeout_ms = saved_reply_ms_;
}

Net::Net(uint32_t address, int port, int receive_buffer_size)
    : receive_buffer_size_(receive_buffer_size > 0 ? receive_buffer_size : 1),
      address_(address),
      port_(port) {
  window_ = CreateWindowExW(0, kWindowClass, L"", WS_POPUP | WS_DISABLED, 0, 0, 1, 1, nullptr,
                            nullptr, g_instance, nullptr);
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  buffer_.reset(new (std::nothrow) unsigned char[receive_buffer_size_]);
  connected_ = false;
}

Net::~Net() {
  Close();
  if (window_ != nullptr) {
    KillTimer(window_, kConnectTimer);
    KillTimer(window_, kReplyTimer);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

bool Net::Connect() {
  connected_ = false;
  buffered_ = 0;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.clear();
    queue_sent_ = 0;
  }
  SOCKET s = INVALID_SOCKET;
  if (window_ != nullptr && buffer_) s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    OnConnectFailed(WSAGetLastError());
    return false;
  }
  socket_.store(s);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port_ & 0xFFFF));
  peer.sin_addr.s_addr = htonl(address_);
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  if (WSAAsyncSelect(s, window_, kConnectEventMessage, FD_CONNECT) != 0 ||
      (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 &&
       WSAGetLastError() != WSAEWOULDBLOCK)) {
    OnConnectFailed(WSAGetLastError());
    Close();
    return false;
  }
  SetTimer(window_, kConnectTimer, static_cast<UINT>(g_connect_timeout_ms), nullptr);
  return true;
}

bool Net::Send(const char* data, int length) {
  if (socket_.load() == INVALID_SOCKET) return false;
  if (length <= 0) return true;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.insert(queue_.end(), data, data + length);
  }
  if (!SendQueued()) return false;
  if (window_ != nullptr && GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
    return true;
  }
  // A worker thread (the failure report) may block, and closes the socket soon after: it
  // hands every byte over before it returns, waiting for room up to the reply time-out.
  const DWORD start = GetTickCount();
  while (unsent() > 0) {
    const SOCKET s = socket_.load();
    if (s == INVALID_SOCKET || GetTickCount() - start > static_cast<DWORD>(g_reply_timeout_ms)) {
      return false;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval tick = {0, 50000};
    select(0, nullptr, &writable, nullptr, &tick);
    if (!SendQueued()) return false;
  }
  return true;
}

size_t Net::unsent() const {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return queue_.size() - queue_sent_;
}

bool Net::SendQueued() {
  bool sent_some = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    while (queue_sent_ < queue_.size()) {
      const SOCKET s = socket_.load();
      if (s == INVALID_SOCKET) {
        failed = true;
        break;
      }
      // Winsock takes an int length; one call never needs more than its buffers.
      const size_t left = queue_.size() - queue_sent_;
      const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      const int n = send(s, queue_.data() + queue_sent_, chunk, 0);
      if (n == SOCKET_ERROR) {
        // Would-block: the write event follows once the socket has room again.
        if (WSAGetLastError() != WSAEWOULDBLOCK) failed = true;
        break;
      }
      queue_sent_ += static_cast<size_t>(n);
      sent_some = sent_some || n > 0;
    }
    if (queue_sent_ == queue_.size()) {
      queue_.clear();
      queue_sent_ = 0;
    } else if (queue_sent_ >= 64 * 1024 && queue_sent_ * 2 >= queue_.size()) {
      // Keep the queue from growing by what has gone out already.
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_sent_));
      queue_sent_ = 0;
    }
  }
  if (failed) {
    Close();
    return false;
  }
  // The peer takes bytes: it is not silent. Only on the window's thread, which owns the timer.
  if (sent_some && reply_timer_running_ && window_ != nullptr &&
      GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
    StartReplyTimer();
  }
  return true;
}

void Net::Close() {
  if (window_ != nullptr) {
    // A timer of a closed attempt must not report against the next one.
    KillTimer(window_, kConnectTimer);
    KillTimer(window_, kReplyTimer);
  }
  reply_timer_running_ = false;
  const SOCKET s = socket_.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.clear();
    queue_sent_ = 0;
  }
  WSAAsyncSelect(s, window_, 0, 0);
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  linger reset = {};
  reset.l_onoff = 1;
  reset.l_linger = 0;
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
  closesocket(s);
  notifications_off_ = 1;
  // Winsock may hand the same handle value to the next socket; drop this one's
  // events that are already queued so they cannot pass for the next socket's.
  if (window_ != nullptr && GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
    MSG stale;
    while (PeekMessageW(&stale, window_, kConnectEventMessage, kSocketEventMessage,
                        PM_REMOVE | PM_QS_POSTMESSAGE)) {
    }
  }
}

void Net::SetPaused(bool paused) {
  const SOCKET s = socket_.load();
  if (s == INVALID_SOCKET) return;
  if (paused && notifications_off_ == 0) {
    // Only the write events stay: queued bytes keep going out while reading stops.
    if (SelectWriteEvents()) {
      notifications_off_ = 1;
    } else {
      OnDisconnect();
      Close();
    }
  } else if (!paused && notifications_off_ != 0) {
    if (SelectReadEvents()) {
      notifications_off_ = 0;
    } else {
      OnDisconnect();
      Close();
    }
  }
}

void Net::StartReplyTimer() {
  if (window_ != nullptr) {
    reply_timer_running_ =
        SetTimer(window_, kReplyTimer, static_cast<UINT>(g_reply_timeout_ms), nullptr) != 0;
  }
}

void Net::StopReplyTimer() {
  reply_timer_running_ = false;
  if (window_ != nullptr) KillTimer(window_, kReplyTimer);
}

bool Net::NextServerSlot(int* server_index) const {
  if (*server_index < 3) {
    ++*server_index;
    return !connected();
  }
  *server_index = 0;
  return false;
}

void Net::DestroyOnWindowThread() {
  if (window_ == nullptr || !PostMessageW(window_, kDestroyMessage, 0, 0)) {
    // Without a window there are no events that could still reach this object.
    if (window_ == nullptr) delete this;
  }
}

bool Net::SelectReadEvents() {
  return WSAAsyncSelect(socket_.load(), window_, kSocketEventMessage,
                        FD_READ | FD_WRITE | FD_CLOSE) == 0;
}

bool Net::SelectWriteEvents() {
  return WSAAsyncSelect(socket_.load(), window_, kSocketEventMessage, FD_WRITE) == 0;
}

void Net::Disconnect() {
  Close();
  OnDisconnect();
}

void Net::HandleTimer(UINT_PTR id) {
  KillTimer(window_, id);
  if (id == kConnectTimer) {
    if (!connected_) OnConnectTimeout();
  } else if (id == kReplyTimer) {
    reply_timer_running_ = false;
    OnReplyTimeout();
  }
}

void Net::HandleConnectEvent(int error) {
  KillTimer(window_, kConnectTimer);
  if (error == WSAETIMEDOUT) {
    // The connect timer reports time-outs.
    Close();
  } else if (error == 0 && SelectReadEvents()) {
    connected_ = true;
    notifications_off_ = 0;
    OnConnect();
  } else {
    OnConnectFailed(error != 0 ? error : WSAGetLastError());
    Close();
  }
}

void Net::HandleSocketEvent(int error, int event) {
  if (error != 0 || (event != FD_READ && event != FD_WRITE)) {
    Disconnect();
    return;
  }
  if (event == FD_WRITE) {
    // Also posted once the connection completes, when the queue may be empty.
    if (!SendQueued()) OnDisconnect();
    return;
  }
  HandleReadEvent();
}

void Net::HandleReadEvent() {
  const SOCKET s = socket_.load();
  for (int reads = 0; reads < kReadsPerEvent; ++reads) {
    // The hook may have paused, closed or reconnected.
    if (socket_.load() != s || notifications_off_ != 0) return;
    const int room = receive_buffer_size_ - buffered_;
    int received = recv(s, reinterpret_cast<char*>(buffer_.get()) + buffered_, room, 0);
    bool drained = false;
    if (received == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        Disconnect();
        return;
      }
      received = 0;
      drained = true;
    } else if (received == 0 && room > 0) {
      // The peer's close; its close event follows.
      drained = true;
    }
    // A read that found nothing new offers nothing new, except the first (a test
    // posts read events of its own; an unconsumed rest stays offered).
    if (drained && reads > 0) return;
    buffered_ += received;
    if (!OfferBuffer(s)) return;
    if (drained || received < room) return;
  }
}

bool Net::OfferBuffer(SOCKET s) {
  int consumed = OnReceive(buffer_.get(), buffered_);
  if (socket_.load() != s) return false;
  if (consumed > buffered_) consumed = buffered_;
  if (consumed > 0) {
    if (consumed < buffered_) {
      MoveMemory(buffer_.get(), buffer_.get() + consumed, buffered_ - consumed);
    }
    buffered_ -= consumed;
  } else if (buffered_ == receive_buffer_size_) {
    // Nothing can be consumed and nothing more can be read: the peer sent a
    // message that cannot fit.
    Disconnect();
    return false;
  }
  return true;
}

void Net::OfferBuffered() {
  const SOCKET s = socket_.load();
  if (s == INVALID_SOCKET || buffered_ == 0 || notifications_off_ != 0) return;
  OfferBuffer(s);
}

LRESULT CALLBACK Net::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Net* net = reinterpret_cast<Net*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (net == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_TIMER:
      net->HandleTimer(wparam);
      return 0;
    case kConnectEventMessage:
    case kSocketEventMessage: {
      const SOCKET current = net->socket_.load();
      // Events of an earlier socket may still be queued after Close.
      if (current == INVALID_SOCKET || static_cast<SOCKET>(wparam) != current) break;
      if (message == kConnectEventMessage) {
        net->HandleConnectEvent(WSAGETSELECTERROR(lparam));
      } else {
        net->HandleSocketEvent(WSAGETSELECTERROR(lparam), WSAGETSELECTEVENT(lparam));
      }
      break;
    }
    case kDestroyMessage:
      delete net;
      return 0;
    case kWorkDoneMessage:
      net->OnWorkDone();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
