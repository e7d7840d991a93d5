#include "cdn/url_download_callback.h"

#include "cdn/trace.h"

namespace {

// BINDSTATUS 1 to 24 at their own index; index 25 for any other status.
constexpr const wchar_t* kStatusNames[26] = {
    L"???",
    L"BINDSTATUS_FINDINGRESOURCE",
    L"BINDSTATUS_CONNECTING",
    L"BINDSTATUS_REDIRECTING",
    L"BINDSTATUS_BEGINDOWNLOADDATA",
    L"BINDSTATUS_DOWNLOADINGDATA",
    L"BINDSTATUS_ENDDOWNLOADDATA",
    L"BINDSTATUS_BEGINDOWNLOADCOMPONENTS",
    L"BINDSTATUS_INSTALLINGCOMPONENTS",
    L"BINDSTATUS_ENDDOWNLOADCOMPONENTS",
    L"BINDSTATUS_USINGCACHEDCOPY",
    L"BINDSTATUS_SENDINGREQUEST",
    L"BINDSTATUS_CLASSIDAVAILABLE",
    L"BINDSTATUS_MIMETYPEAVAILABLE",
    L"BINDSTATUS_CACHEFILENAMEAVAILABLE",
    L"BINDSTATUS_BEGINSYNCOPERATION",
    L"BINDSTATUS_ENDSYNCOPERATION",
    L"BINDSTATUS_BEGINUPLOADDATA",
    L"BINDSTATUS_UPLOADINGDATA",
    L"BINDSTATUS_ENDUPLOADINGDATA",
    L"BINDSTATUS_PROTOCOLCLASSID",
    L"BINDSTATUS_ENCODING",
    L"BINDSTATUS_VERFIEDMIMETYPEAVAILABLE",
    L"BINDSTATUS_CLASSINSTALLLOCATION",
    L"BINDSTATUS_DECODING",
    L"???",
};

constexpr uint32_t kOtherStatus = 25;

struct SecurityProblemRow {
  DWORD problem;
  const wchar_t* name;
};

// The security problems WinINet raises for an HTTPS transfer (wininet.h), by
// their Windows names, so the trace says which check failed.
constexpr SecurityProblemRow kSecurityProblems[] = {
    {12037, L"ERROR_INTERNET_SEC_CERT_DATE_INVALID"},    // expired or not yet valid
    {12038, L"ERROR_INTERNET_SEC_CERT_CN_INVALID"},      // issued for another host name
    {12039, L"ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR"},   // redirected from HTTP to HTTPS
    {12040, L"ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR"},   // redirected from HTTPS to HTTP
    {12044, L"ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED"},  // the server wants a client certificate
    {12045, L"ERROR_INTERNET_INVALID_CA"},           // no trusted root (self-signed, unknown CA)
    {12055, L"ERROR_INTERNET_SEC_CERT_ERRORS"},      // several of these at once
    {12056, L"ERROR_INTERNET_SEC_CERT_NO_REV"},      // revocation could not be checked
    {12057, L"ERROR_INTERNET_SEC_CERT_REV_FAILED"},  // revocation check failed
    {12169, L"ERROR_INTERNET_SEC_INVALID_CERT"},     // malformed or unusable certificate
    {12170, L"ERROR_INTERNET_SEC_CERT_REVOKED"},     // revoked
};

}  // namespace

const wchar_t* URLDownloadCallback::StatusName(uint32_t index) {
  return index >= 1 && index <= kOtherStatus ? kStatusNames[index] : kStatusNames[kOtherStatus];
}

const wchar_t* URLDownloadCallback::SecurityProblemName(DWORD problem) {
  for (const SecurityProblemRow& row : kSecurityProblems) {
    if (row.problem == problem) return row.name;
  }
  return L"UNKNOWN_SECURITY_PROBLEM";
}

HRESULT URLDownloadCallback::QueryInterface(REFIID iid, void** out) {
  void* answer = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IUnknown)\n");
    answer = static_cast<IBindStatusCallback*>(this);
  } else if (IsEqualIID(iid, IID_IBindStatusCallback)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IBindStatusCallback)\n");
    answer = static_cast<IBindStatusCallback*>(this);
  } else if (IsEqualIID(iid, IID_IServiceProvider)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IServiceProvider)\n");
    answer = static_cast<IServiceProvider*>(this);
  } else if (IsEqualIID(iid, IID_IHttpSecurity)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IHttpSecurity)\n");
    answer = static_cast<IHttpSecurity*>(this);
  } else {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(??]\n");
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  if (out == nullptr) return E_POINTER;
  *out = answer;
  AddRef();
  return S_OK;
}

ULONG URLDownloadCallback::AddRef() {
  Trace(4, L"URLDownloadCallback::IUnknown::AddRef\n");
  return ++references_;
}

// The object lives in its caller's frame, so the last Release only counts.
ULONG URLDownloadCallback::Release() {
  Trace(4, L"URLDownloadCallback::IUnknown::Release\n");
  return --references_;
}

HRESULT URLDownloadCallback::OnStartBinding(DWORD, IBinding*) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::OnStartBinding\n");
  return S_OK;
}

HRESULT URLDownloadCallback::GetPriority(LONG*) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::GetPriority\n");
  return E_NOTIMPL;
}

HRESULT URLDownloadCallback::OnLowResource(DWORD) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::OnLowResource\n");
  return S_OK;
}

HRESULT URLDownloadCallback::OnProgress(ULONG progress, ULONG progress_max, ULONG status_code,
                                        LPCWSTR status_text) {
  const uint32_t index = status_code >= 1 && status_code <= 24 ? status_code : kOtherStatus;
  // The percentage is cut towards zero from the floating-point quotient, so a
  // transfer beyond its announced size shows more than 100.
  const uint32_t percent =
      progress_max == 0
          ? 0
          : static_cast<uint32_t>(static_cast<double>(progress) * 100.0 / progress_max);
  Trace(3,
        L"URLDownloadCallback::IBindStatusCallback::OnProgress\n"
        L"    ulProgress: %lu, ulProgressMax: %lu, Percent: %lu \n"
        L"    ulStatusCode: %lu (%s), szStatusText: %s\n",
        static_cast<uint32_t>(progress), static_cast<uint32_t>(progress_max), percent, index,
        StatusName(index), status_text);
  if (handler_ == nullptr) return S_OK;
  if (handler_->IsCancelled()) {
    cancelled_ = true;
    Trace(1, L"URLDownloadCallback::IBindStatusCallback::OnProgress -- DOWNLOAD CANCELLED\n");
    return E_ABORT;
  }
  const uint32_t so_far = static_cast<uint32_t>(progress);
  handler_->OnProgress(so_far - last_progress_, so_far, static_cast<uint32_t>(progress_max));
  last_progress_ = so_far;
  return S_OK;
}

HRESULT URLDownloadCallback::OnStopBinding(HRESULT, LPCWSTR) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::OnStopBinding\n");
  return S_OK;
}

HRESULT URLDownloadCallback::GetBindInfo(DWORD*, BINDINFO*) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::GetBindInfo\n");
  return S_OK;
}

HRESULT URLDownloadCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::OnDataAvailable\n");
  return S_OK;
}

HRESULT URLDownloadCallback::OnObjectAvailable(REFIID, IUnknown*) {
  Trace(4, L"URLDownloadCallback::IBindStatusCallback::OnObjectAvailable\n");
  return S_OK;
}

// The platform asks for this service when an HTTPS transfer meets a security
// problem; without it, it would look for a window to show a certificate dialog
// in (IWindowForBindingUI), which is why that service is never given.
HRESULT URLDownloadCallback::QueryService(REFGUID service, REFIID iid, void** out) {
  if (!IsEqualGUID(service, IID_IHttpSecurity)) {
    Trace(4, L"URLDownloadCallback::IServiceProvider::QueryService(??]\n");
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  Trace(4, L"URLDownloadCallback::IServiceProvider::QueryService(IHttpSecurity)\n");
  if (IsEqualIID(iid, IID_IWindowForBindingUI)) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<IWindowForBindingUI*>(static_cast<IHttpSecurity*>(this));
    AddRef();
    return S_OK;
  }
  return QueryInterface(iid, out);
}

HRESULT URLDownloadCallback::GetWindow(REFGUID, HWND* window) {
  Trace(4, L"URLDownloadCallback::IWindowForBindingUI::GetWindow\n");
  if (window != nullptr) *window = nullptr;
  return S_FALSE;
}

// E_ABORT rather than S_FALSE: S_FALSE would let the platform fall back to its
// own dialog; S_OK would accept the certificate.
HRESULT URLDownloadCallback::OnSecurityProblem(DWORD problem) {
  security_problem_ = problem;
  Trace(1, L"URLDownloadCallback::IHttpSecurity::OnSecurityProblem -- REFUSED %s (%lu)\n",
        SecurityProblemName(problem), static_cast<uint32_t>(problem));
  return E_ABORT;
}
