/*
 * Shows a message box through MessageBoxW unless the process-wide atomic pointer names an
 * override, which then records the request and answers it. Each override keeps the pointer it
 * replaced and stores it back on destruction, so nested overrides must be destroyed in reverse
 * order of construction.
 */
#include "library/message_box.h"

#include <atomic>
#include <utility>

namespace Library {
namespace {

std::atomic<ScopedMessageBoxForTesting*> g_override{nullptr};

}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
  // A std::wstring can't be assigned from a null pointer, and MessageBoxW titles a box with a null
  // caption "Error".
  if (text == nullptr) text = L"";
  if (caption == nullptr) caption = L"";
  ScopedMessageBoxForTesting* override_box = g_override.load();
  if (override_box != nullptr) {
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption;
    request.flags = flags;
    return override_box->Answer(request);
  }
  return ::MessageBoxW(owner, text, caption, flags);
}

ScopedMessageBoxForTesting::ScopedMessageBoxForTesting(int answer)
    : ScopedMessageBoxForTesting([answer](const MessageBoxRequest&) { return answer; }) {}

// The exchange publishes this object before mutex_ and requests_, declared later, are constructed,
// so no other thread may show a box yet.
ScopedMessageBoxForTesting::ScopedMessageBoxForTesting(Handler handler)
    : handler_(std::move(handler)), previous_(g_override.exchange(this)) {}

ScopedMessageBoxForTesting::~ScopedMessageBoxForTesting() { g_override.store(previous_); }

std::vector<MessageBoxRequest> ScopedMessageBoxForTesting::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int ScopedMessageBoxForTesting::Answer(const MessageBoxRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  // The handler runs outside the lock so that it may itself read Requests().
  return handler_ ? handler_(request) : 0;
}

}  // namespace Library
