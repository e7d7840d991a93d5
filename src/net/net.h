// Net: the asynchronous TCP client under every server connection (the locator
// connection, the package-list request, the failure report and the delta
// session). Windows only.
//
// A Net owns one non-blocking IPv4 stream socket and one hidden window of class
// "CasinoNetClass". Winsock posts the socket's connect, read, write and close
// events to that window (WSAAsyncSelect), so all protocol work runs inside the
// message loop of the thread that created the object, one event at a time, with
// no blocking call and no thread of its own.
//
// Receiving: each read event reads whatever the socket holds, as many reads as
// fill the buffer, offering the buffered bytes after each. Sending: Send writes
// what the socket takes at once and queues the rest, which goes out on the write
// events; nothing waits for the peer to read. A subclass supplies its protocol by overriding
// the hooks below; they are called on the creating thread only (except that a
// Connect made on another thread may call OnConnectFailed there when it fails at
// once).
//
// Lifecycle of one object (it may connect many times):
//
//   no socket --Connect--> connecting --connect event ok--> connected <--> paused
//       ^      (connect event selected,   (read/write/close    (SetPaused: only
//       |       connect timer running)     events selected)     write events)
//       +------ Close / failure / disconnect / destructor -------+
//
// Events of a socket other than the current one (an earlier socket's events still
// in the queue after Close) are ignored. Close also stops both timers.
#pragma once

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Net {
 public:
  // The default receive buffer: every reply of the locator, package-list and
  // failure-report protocols fits in it.
  static constexpr int kReceiveBufferSize = 1024;
  // The receive buffer of a bulk connection (the delta session): large reads, so
  // one read event takes what a fast peer delivered meanwhile.
  static constexpr int kLargeReceiveBufferSize = 256 * 1024;
  // Reads per read event at most, so a peer faster than the consumer cannot hold
  // the thread's other messages back; the rest comes with the next read event.
  static constexpr int kReadsPerEvent = 8;
  static constexpr UINT kConnectEventMessage = WM_USER + 1;  // FD_CONNECT
  static constexpr UINT kSocketEventMessage = WM_USER + 2;   // FD_READ, FD_WRITE, FD_CLOSE
  static constexpr UINT kDestroyMessage = WM_USER + 3;       // DestroyOnWindowThread
  static constexpr UINT kWorkDoneMessage = WM_USER + 4;      // a worker of the subclass: OnWorkDone
  static constexpr int kDefaultConnectTimeoutMs = 10000;
  static constexpr int kDefaultReplyTimeoutMs = 30000;

  // Starts networking for the process: stores `instance` and counts the call;
  // the first call starts Winsock 1.1 and registers "CasinoNetClass". False (and
  // not counted) when either fails. Each true result needs one Shutdown.
  static bool Startup(HINSTANCE instance);
  // Uncounts one Startup; the last one unregisters the class and stops Winsock.
  static void Shutdown();
  static int ReceiveBufferSize() { return kReceiveBufferSize; }
  int receive_buffer_size() const { return receive_buffer_size_; }
  // The module instance given to the last Startup.
  static HINSTANCE ModuleInstance();

  // `address` in host order (first octet in the most significant byte); only the
  // low 16 bits of `port` are used; `receive_buffer_size` bytes of receive buffer
  // (at least 1). Creates the hidden window; when that fails the object has
  // neither window nor buffer and every Connect fails.
  Net(uint32_t address, int port, int receive_buffer_size = kReceiveBufferSize);
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
  // Closes the socket, stops the timers and destroys the window. Must run on the
  // creating thread (see DestroyOnWindowThread).
  virtual ~Net();

  // Starts a connection to the current server address and port: true when the
  // attempt is under way (the connect timer runs; OnConnect, OnConnectFailed or
  // OnConnectTimeout follow). On false OnConnectFailed has been called. Drops any
  // bytes still buffered from an earlier connection.
  bool Connect();
  // Takes all `length` bytes for the socket: what it accepts at once is sent, the
  // rest is queued and sent on the write events, in order. True when the bytes
  // were taken. Without a socket, or on a socket error, false (the connection is
  // closed, no hook). A later error while the queue drains ends the connection
  // through OnDisconnect. On another thread than the creating one (the failure
  // report's worker) it waits until every byte went out (true) or the reply
  // time-out passed (false); the queue is shared under a lock.
  bool Send(const char* data, int length);
  // Bytes taken by Send and not yet handed to the socket.
  size_t unsent() const;
  // Abortive close (the connection is reset, unsent data dropped). Harmless
  // without a socket. Keeps the connected flag and the buffered bytes.
  void Close();
  // Stops (true) or restarts (false) the delivery of read and close events;
  // bytes that arrive meanwhile wait in the socket. Queued bytes keep going out.
  void SetPaused(bool paused);

  bool connected() const { return connected_; }
  bool has_socket() const { return socket_.load() != INVALID_SOCKET; }
  bool has_window() const { return window_ != nullptr; }
  HWND WindowForTesting() const { return window_; }
  SOCKET SocketForTesting() const { return socket_.load(); }
  uint32_t server_address() const { return address_; }
  int server_port() const { return port_; }

  // Time-outs for tests: the connect timer and the reply timer in milliseconds,
  // restored when the object goes out of scope.
  class ScopedTimeoutsForTesting {
   public:
    ScopedTimeoutsForTesting(int connect_ms, int reply_ms);
    ~ScopedTimeoutsForTesting();

   private:
    int saved_connect_ms_;
    int saved_reply_ms_;
  };

 protected:
  void SetServer(uint32_t address, int port) {
    address_ = address;
    port_ = port;
  }
  // Starts (again) the reply timer; OnReplyTimeout follows unless it is stopped
  // or the connection closed first. While it runs, queued bytes that go out
  // start it again: a peer that reads is not silent.
  void StartReplyTimer();
  void StopReplyTimer();
  // After a failed attempt of a connection with four server slots: moves
  // `*server_index` to the next slot (back to the first after the fourth) and
  // returns whether the retry may start at once (a next slot and no connection
  // left open) rather than after the countdown.
  bool NextServerSlot(int* server_index) const;
  // Deletes this object on the thread that owns its window (for objects that a
  // worker thread finishes with). The object must not be used afterwards.
  void DestroyOnWindowThread();
  // Offers the bytes still buffered (ones OnReceive left unconsumed) to OnReceive
  // again, as a read event would, without reading the socket: for a subclass
  // that stopped consuming while it waited for work of its own. Harmless without
  // a socket or bytes.
  void OfferBuffered();
  // The window a worker of the subclass posts kWorkDoneMessage to.
  HWND window() const { return window_; }

  // Hooks, called on the creating thread.
  // The connection is established; read and close events are selected.
  virtual void OnConnect() {}
  // The connection could not be started or completed; `error` is the thread's
  // last Winsock error.
  virtual void OnConnectFailed(int error) {}
  // The connection ended: the peer closed it, a read or a queued send failed, the
  // events could not be selected again, or the receive buffer is full and
  // nothing was consumed.
  virtual void OnDisconnect() {}
  // Offered after every read with all buffered bytes (`data` is the buffer's
  // start); returns how many bytes were consumed from the front (0 to count).
  virtual int OnReceive(const unsigned char* data, int count) { return count; }
  // The connect timer expired before the connection completed. The socket stays
  // open; the owner closes it when it retries.
  virtual void OnConnectTimeout() {}
  // The reply timer expired.
  virtual void OnReplyTimeout() {}
  // kWorkDoneMessage arrived: a worker of the subclass has results for this thread.
  virtual void OnWorkDone() {}

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void HandleTimer(UINT_PTR id);
  void HandleConnectEvent(int error);
  void HandleSocketEvent(int error, int event);
  void HandleReadEvent();
  // Offers the buffer to OnReceive and keeps the unconsumed rest; false when the
  // connection changed or ended meanwhile.
  bool OfferBuffer(SOCKET s);
  // Hands queued bytes to the socket until it would block. False after a socket
  // error (the connection is closed, no hook).
  bool SendQueued();
  void Disconnect();
  bool SelectReadEvents();
  bool SelectWriteEvents();

  std::unique_ptr<unsigned char[]> buffer_;
  int receive_buffer_size_;
  int buffered_ = 0;
  // Bytes taken by Send and not yet sent: [queue_sent_, queue_.size()).
  mutable std::mutex queue_lock_;
  std::vector<char> queue_;
  size_t queue_sent_ = 0;
  // Written by Close, which the failure report's worker may call.
  std::atomic<bool> reply_timer_running_{false};
  HWND window_ = nullptr;
  uint32_t address_ = 0;
  int port_ = 0;
  // Read by a failure-report worker thread while the window's thread may close it.
  std::atomic<SOCKET> socket_{INVALID_SOCKET};
  int notifications_off_ = 1;
  bool connected_ = false;
};
