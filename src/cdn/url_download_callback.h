// URLDownloadCallback: the IBindStatusCallback of one URL transfer (Windows
// only). It passes the platform's progress to a URLDownloadProgressEventHandler
// and aborts the transfer once the handler says the job was cancelled.
//
// For an https:// transfer it also answers the platform's IHttpSecurity service
// (through IServiceProvider): every security problem the platform raises (a
// certificate for another host name, from an untrusted authority, expired or
// revoked, a redirect between HTTP and HTTPS, ...) is refused, remembered and
// named in the trace; the transfer then fails. It never asks the platform to
// ignore a problem and never hands it a window, so no certificate dialog shows.
//
// Lifetime: it lives in the frame of the call that makes it (DownloadFile,
// DownloadPackage); the reference count starts at 1 and releasing the last
// reference never deletes it. The platform calls it on the thread running the
// transfer; HandlerCancelled is also asked by the worker waiting for it.
//
// Every method writes one trace line at level 4; OnProgress writes its progress
// line at level 3 and its cancel line at level 1.
#pragma once

#include <urlmon.h>
#include <windows.h>

#include <cstdint>

#include "cdn/url_download_tools.h"

class URLDownloadCallback : public IBindStatusCallback,
                            public IServiceProvider,
                            public IHttpSecurity {
 public:
  // handler may be null (no progress, no cancellation); it is not owned.
  explicit URLDownloadCallback(URLDownloadProgressEventHandler* handler) : handler_(handler) {}
  virtual ~URLDownloadCallback() = default;
  URLDownloadCallback(const URLDownloadCallback&) = delete;
  URLDownloadCallback& operator=(const URLDownloadCallback&) = delete;

  // IUnknown: IUnknown, IBindStatusCallback, IServiceProvider and IHttpSecurity.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IBindStatusCallback. GetPriority is E_NOTIMPL, OnProgress as below, every
  // other method S_OK without doing anything (GetBindInfo fills nothing).
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  // Traces the progress; with a handler: E_ABORT (and the cancelled flag set)
  // when the handler is cancelled, else the handler's OnProgress with the
  // bytes since the last call (unsigned difference) and S_OK.
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progress_max, ULONG status_code,
                                       LPCWSTR status_text) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bind_flags, BINDINFO* bind_info) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                            STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) override;

  // IServiceProvider: the IHttpSecurity service only (any of this object's
  // interfaces through it); every other service E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override;

  // IWindowForBindingUI (IHttpSecurity's base): no window, S_FALSE.
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override;
  // IHttpSecurity: remembers `problem` (a WinINet ERROR_INTERNET_ code), traces
  // it at level 1 and returns E_ABORT, which ends the transfer. Not a cancel.
  HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override;

  bool IsCancelled() const { return cancelled_; }
  // The security problem refused last, 0 when none was raised.
  DWORD SecurityProblem() const { return security_problem_; }
  // The handler's cancellation, asked directly (false without a handler). For the
  // worker that waits on the transfer; the handler's IsCancelled must allow it.
  bool HandlerCancelled() const { return handler_ != nullptr && handler_->IsCancelled(); }
  // The ulProgress last passed to the handler (0 before any).
  uint32_t LastProgress() const { return last_progress_; }
  ULONG ReferenceCount() const { return references_; }

  // The name of a transfer status (BINDSTATUS 1 to 24) for the progress line;
  // "???" for any other index.
  static const wchar_t* StatusName(uint32_t index);
  // The name of a WinINet security problem (ERROR_INTERNET_SEC_CERT_CN_INVALID,
  // ...); "UNKNOWN_SECURITY_PROBLEM" for a code outside the table.
  static const wchar_t* SecurityProblemName(DWORD problem);

 private:
  URLDownloadProgressEventHandler* handler_;
  ULONG references_ = 1;
  uint32_t last_progress_ = 0;
  bool cancelled_ = false;
  DWORD security_problem_ = 0;
};
