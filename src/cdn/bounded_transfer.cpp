#include "cdn/bounded_transfer.h"

#include <urlmon.h>
#include <wininet.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "cdn/cdn_schema.h"
#include "cdn/url_download_callback.h"
#include "library/os_clock.h"
#include "library/win_handles.h"

namespace URLDownloadTools {

namespace {

// Distinguishes the private files of transfers of one target.
std::atomic<uint32_t> g_transfer_serial{0};

// The platform's own time-outs, set once per process and bound: where the URL
// moniker's sessions honour them, a silent server ends the transfer by itself.
void SetPlatformTimeouts(uint32_t bound_ms) {
  static std::atomic<uint32_t> set_to{0};
  if (set_to.exchange(bound_ms) == bound_ms) return;
  DWORD value = bound_ms;
  InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value));
  InternetSetOptionW(nullptr, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof(value));
  InternetSetOptionW(nullptr, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &value, sizeof(value));
}

uint64_t SizeOf(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path == nullptr || path[0] == 0 ||
      !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    return 0;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The status callback the platform is given. It passes every call on to the
// caller's callback until Detach(); afterwards it answers on its own, so the
// caller's objects may be gone. Lives in the shared Transfer record. It offers
// the platform the same interfaces as the caller's callback (the status
// callback, and for https:// the IHttpSecurity service), each one its own, so
// the platform never holds a pointer into the caller's callback.
class Relay : public IBindStatusCallback, public IServiceProvider, public IHttpSecurity {
 public:
  explicit Relay(URLDownloadCallback* target) : target_(target) {}

  // From now on nothing reaches the caller's callback. Waits for a call that is
  // passing through to return.
  void Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    target_ = nullptr;
  }
  bool Detached() {
    std::lock_guard<std::mutex> hold(lock_);
    return target_ == nullptr;
  }
  uint32_t LastActivityMs() const { return last_activity_.load(); }
  void Touch() { last_activity_.store(Library::SystemTickCountMs()); }
  // The URL cache file the platform named, empty before it did.
  std::wstring CacheFile() {
    std::lock_guard<std::mutex> hold(lock_);
    return cache_file_;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    {
      // The caller's callback decides (and traces) which interfaces it answers.
      std::lock_guard<std::mutex> hold(lock_);
      if (target_ != nullptr) {
        void* answered = nullptr;
        const HRESULT result = target_->QueryInterface(iid, &answered);
        if (FAILED(result)) return result;
        target_->Release();
      } else if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IBindStatusCallback)) {
        return E_NOINTERFACE;
      }
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindStatusCallback)) {
      *out = static_cast<IBindStatusCallback*>(this);
    } else if (IsEqualIID(iid, IID_IServiceProvider)) {
      *out = static_cast<IServiceProvider*>(this);
    } else if (IsEqualIID(iid, IID_IHttpSecurity) || IsEqualIID(iid, IID_IWindowForBindingUI)) {
      *out = static_cast<IHttpSecurity*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The record owns the relay; the counts are kept for the platform only.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override {
    return Pass([&](URLDownloadCallback* t) { return t->OnStartBinding(reserved, binding); });
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override {
    return Pass([&](URLDownloadCallback* t) { return t->GetPriority(priority); }, E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override {
    return Pass([&](URLDownloadCallback* t) { return t->OnLowResource(reserved); });
  }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progress_max, ULONG status_code,
                                       LPCWSTR status_text) override {
    if (status_code == BINDSTATUS_CACHEFILENAMEAVAILABLE && status_text != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      cache_file_ = status_text;
    }
    // A detached transfer is told to stop wherever the platform still asks.
    return Pass(
        [&](URLDownloadCallback* t) {
          return t->OnProgress(progress, progress_max, status_code, status_text);
        },
        E_ABORT);
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override {
    return Pass([&](URLDownloadCallback* t) { return t->OnStopBinding(result, error); });
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bind_flags, BINDINFO* bind_info) override {
    return Pass([&](URLDownloadCallback* t) { return t->GetBindInfo(bind_flags, bind_info); });
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                            STGMEDIUM* medium) override {
    return Pass(
        [&](URLDownloadCallback* t) { return t->OnDataAvailable(flags, size, format, medium); });
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) override {
    return Pass([&](URLDownloadCallback* t) { return t->OnObjectAvailable(iid, object); });
  }

  // IServiceProvider: the services the caller's callback offers, answered by
  // this relay's own interfaces; none once detached.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (target_ == nullptr) return E_NOINTERFACE;
      void* answered = nullptr;
      const HRESULT result = target_->QueryService(service, iid, &answered);
      if (FAILED(result)) return result;
      static_cast<IUnknown*>(answered)->Release();
    }
    return QueryInterface(iid, out);
  }
  // IHttpSecurity: the caller's callback decides; once detached every problem is
  // refused and no window is given.
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override {
    if (window != nullptr) *window = nullptr;
    return Pass([&](URLDownloadCallback* t) { return t->GetWindow(reason, window); }, S_FALSE);
  }
  HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override {
    return Pass([&](URLDownloadCallback* t) { return t->OnSecurityProblem(problem); }, E_ABORT);
  }

 private:
  template <typename Call>
  HRESULT Pass(Call call, HRESULT detached = S_OK) {
    Touch();
    std::lock_guard<std::mutex> hold(lock_);
    return target_ != nullptr ? call(target_) : detached;
  }

  std::mutex lock_;
  URLDownloadCallback* target_;
  std::wstring cache_file_;
  std::atomic<uint32_t> last_activity_{Library::SystemTickCountMs()};
  std::atomic<ULONG> references_{1};
};

// What the transfer thread needs, shared with the waiting worker; whichever of
// the two lets go last frees it.
struct Transfer {
  Transfer(UrlDownloadFunction download, const Library::String& url, const Library::String& part,
           DWORD flags, URLDownloadCallback* callback)
      : download(download), url(url), part(part), flags(flags), relay(callback) {}
  UrlDownloadFunction download;
  Library::String url;
  Library::String part;
  DWORD flags;
  Relay relay;
  std::atomic<HRESULT> result{E_FAIL};
};

DWORD WINAPI TransferMain(void* parameter) {
  std::unique_ptr<std::shared_ptr<Transfer>> owned(
      static_cast<std::shared_ptr<Transfer>*>(parameter));
  Transfer& transfer = **owned;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  transfer.result.store(transfer.download(transfer.url.Text(), transfer.part.Text(), transfer.flags,
                                          &transfer.relay));
  // Left behind by the worker (stalled or cancelled): nobody will move or delete
  // what it wrote, and a stray file in a staging folder would be installed.
  if (transfer.relay.Detached()) DeleteFileW(transfer.part.Text());
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

HRESULT MoveResult(const Library::String& part, const Library::String& path) {
  if (MoveFileExW(part.Text(), path.Text(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return S_OK;
  }
  return HRESULT_FROM_WIN32(GetLastError());
}

}  // namespace

TransferOutcome RunBoundedTransfer(UrlDownloadFunction download, const Library::String& url,
                                   const Library::String& path, DWORD flags,
                                   URLDownloadCallback* callback, uint32_t stall_bound_ms) {
  SetPlatformTimeouts(stall_bound_ms);
  Library::String part;
  part.Format(L"%s.%u%s", path.Text(), static_cast<unsigned>(++g_transfer_serial),
              CdnSchema::kTransferPartSuffix);
  DeleteFileW(part.Text());
  auto transfer = std::make_shared<Transfer>(download, url, part, flags, callback);

  auto* handed = new std::shared_ptr<Transfer>(transfer);
  DWORD id = 0;
  Library::ScopedHandle thread(
      CreateThread(nullptr, 0, &TransferMain, handed, CREATE_SUSPENDED, &id));
  if (!thread) {
    delete handed;
    return {TransferEnd::kFinished, E_OUTOFMEMORY};
  }

  // The transfer moves at the worker's priority (the CDN job's throughput
  // level), also when the worker's priority is changed during the transfer.
  int worker_priority = GetThreadPriority(GetCurrentThread());
  SetThreadPriority(thread.Get(), worker_priority);
  ResumeThread(thread.Get());

  TransferOutcome outcome;
  uint64_t seen_size = 0;
  std::wstring cache_file;
  while (WaitForSingleObject(thread.Get(), kWaitSliceMs) == WAIT_TIMEOUT) {
    const int priority = GetThreadPriority(GetCurrentThread());
    if (priority != worker_priority) {
      worker_priority = priority;
      SetThreadPriority(thread.Get(), priority);
    }
    if (callback->HandlerCancelled()) {
      outcome.end = TransferEnd::kCancelled;
      break;
    }
    if (cache_file.empty()) cache_file = transfer->relay.CacheFile();
    const uint64_t size = SizeOf(cache_file.c_str()) + SizeOf(part.Text());
    if (size != seen_size) {
      seen_size = size;
      transfer->relay.Touch();
    }
    if (Library::SystemTickCountMs() - transfer->relay.LastActivityMs() >= stall_bound_ms) {
      outcome.end = TransferEnd::kStalled;
      break;
    }
  }
  if (outcome.end != TransferEnd::kFinished) {
    // Left behind: from here on it reaches nothing of the caller's.
    transfer->relay.Detach();
    DeleteFileW(part.Text());
    return outcome;
  }
  outcome.result = transfer->result.load();
  if (SUCCEEDED(outcome.result)) {
    outcome.result = MoveResult(part, path);
  }
  if (FAILED(outcome.result)) DeleteFileW(part.Text());
  return outcome;
}

}  // namespace URLDownloadTools
