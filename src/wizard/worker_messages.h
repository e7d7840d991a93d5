// Window messages that worker threads send or post to the wizard window.
//
// | message       | value        | wParam                                   | lParam |
// |---------------|--------------|------------------------------------------|------------------------|
// | AddProgress   | WM_USER + 1  | bytes just finished                      | 0 | | Fail          |
// WM_USER + 2  | resource string id                       | 0                      | | SetTotal |
// WM_USER + 3  | address of a 32-bit unsigned total (sent)| 0                      | | StepDone |
// WM_USER + 4  | 0                                        | 0                      | | Progress |
// WM_USER + 5  | bytes since the sender's last Progress   | total bytes of package | | ServerError
// | WM_USER + 6  | download result code 0..8                | 0                      |
//
// The extraction thread sends (SendMessageW) AddProgress, Fail, SetTotal and
// StepDone; the CDN downloader posts StepDone, Progress and ServerError.
#pragma once

namespace WorkerMessage {

constexpr unsigned kUser = 0x400;  // WM_USER
constexpr unsigned AddProgress = kUser + 1;
constexpr unsigned Fail = kUser + 2;
constexpr unsigned SetTotal = kUser + 3;
constexpr unsigned StepDone = kUser + 4;
constexpr unsigned Progress = kUser + 5;
constexpr unsigned ServerError = kUser + 6;

}  // namespace WorkerMessage
