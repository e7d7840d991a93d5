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

}  // namespace

const wchar_t* URLDownloadCallback::StatusName(uint32_t index) {
  return index >= 1 && index <= kOtherStatus ? kStatusNames[index] : kStatusNames[kOtherStatus];
}

HRESULT URLDownloadCallback::QueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IUnknown)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IUnknown)\n");
  } else if (IsEqualIID(iid, IID_IBindStatusCallback)) {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(IBindStatusCallback)\n");
  } else {
    Trace(4, L"URLDownloadCallback::IUnknown::QueryInterface(??]\n");
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  if (out == nullptr) return E_POINTER;
  *out = static_cast<IBindStatusCallback*>(this);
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
