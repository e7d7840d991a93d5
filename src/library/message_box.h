// The message-box seam: every message box of the installer (errors, the uninstaller's
// question, start-up failures) is shown through ShowMessageBox, never by calling
// MessageBoxW directly, so that a test can answer it instead of a user.
//
// Tests install a ScopedMessageBoxForTesting: while it lives, ShowMessageBox records each
// request (owner, text, caption, flags) and returns the test's answer without creating a
// window. Overrides nest; the newest one answers, and destroying it restores the previous
// one. The override is process-wide and may be hit from any thread; install and remove it
// while no other thread shows a message box.
#ifndef LIBRARY_MESSAGE_BOX_H_
#define LIBRARY_MESSAGE_BOX_H_

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Library {

// Shows a modal message box (MessageBoxW) with the given owner (may be null), text,
// caption and MB_* flags. Returns the button chosen (IDOK, IDYES, ...) or 0 when the box
// could not be shown. Null texts are shown as empty texts.
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);

// One message box as the program asked for it.
struct MessageBoxRequest {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT flags = 0;
};

class ScopedMessageBoxForTesting {
 public:
  using Handler = std::function<int(const MessageBoxRequest&)>;

  // Answers every message box with `answer` (IDOK, IDYES, IDNO, ...).
  explicit ScopedMessageBoxForTesting(int answer);
  // Answers every message box with what `handler` returns for it.
  explicit ScopedMessageBoxForTesting(Handler handler);
  ~ScopedMessageBoxForTesting();
  ScopedMessageBoxForTesting(const ScopedMessageBoxForTesting&) = delete;
  ScopedMessageBoxForTesting& operator=(const ScopedMessageBoxForTesting&) = delete;

  // The requests answered by this override so far, oldest first.
  std::vector<MessageBoxRequest> Requests() const;

  // Used by ShowMessageBox: records the request and returns the answer.
  int Answer(const MessageBoxRequest& request);

 private:
  Handler handler_;
  ScopedMessageBoxForTesting* previous_;
  mutable std::mutex mutex_;
  std::vector<MessageBoxRequest> requests_;
};

}  // namespace Library

#endif  // LIBRARY_MESSAGE_BOX_H_
