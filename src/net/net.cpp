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

Net::Net(uint32_t address, int port) : address_(address), port_(port) {
  window_ = CreateWindowExW(0, kWindowClass, L"", WS_POPUP | WS_DISABLED, 0, 0, 1, 1, nullptr,
                            nullptr, g_instance, nullptr);
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  buffer_.reset(new (std::nothrow) unsigned char[kReceiveBufferSize]);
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
  int sent = 0;
  while (sent < length) {
    const SOCKET s = socket_.load();
    if (s == INVALID_SOCKET) return false;
    const int n = send(s, data + sent, length - sent, 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      Close();
      return false;
    }
    sent += n;
  }
  return true;
}

void Net::Close() {
  if (window_ != nullptr) {
    // A timer of a closed attempt must not report against the next one.
    KillTimer(window_, kConnectTimer);
    KillTimer(window_, kReplyTimer);
  }
  const SOCKET s = socket_.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return;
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
    if (WSAAsyncSelect(s, window_, 0, 0) == 0) {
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
    SetTimer(window_, kReplyTimer, static_cast<UINT>(g_reply_timeout_ms), nullptr);
  }
}

void Net::StopReplyTimer() {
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
  return WSAAsyncSelect(socket_.load(), window_, kSocketEventMessage, FD_READ | FD_CLOSE) == 0;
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
  if (error != 0 || event != FD_READ) {
    Disconnect();
    return;
  }
  const SOCKET s = socket_.load();
  int received = recv(s, reinterpret_cast<char*>(buffer_.get()) + buffered_,
                      kReceiveBufferSize - buffered_, 0);
  if (received == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      Disconnect();
      return;
    }
    received = 0;
  }
  buffered_ += received;
  int consumed = OnReceive(buffer_.get(), buffered_);
  // The hook may have closed and reconnected (which empties the buffer).
  if (consumed > buffered_) consumed = buffered_;
  if (consumed > 0) {
    if (consumed < buffered_) {
      MoveMemory(buffer_.get(), buffer_.get() + consumed, buffered_ - consumed);
    }
    buffered_ -= consumed;
  } else if (buffered_ == kReceiveBufferSize && socket_.load() == s) {
    // Nothing can be consumed and nothing more can be read: the peer sent a
    // message that cannot fit.
    Disconnect();
  }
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
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
