/*
 * Maps a status code to a resource string id by searching a constant table of pairs; it yields
 * only the id, loads no text and keeps no state between calls.
 */
#include "wizard/status_texts.h"

#include "resource_ids.h"

namespace {

// One row of the table. A code added without a row still compiles and silently gets the fallback
// text.
struct StatusText {
  StatusCode code;
  int string_id;
};

// clang-format off
constexpr StatusText kStatusTexts[] = {
  {StatusCode::kLocating,                IDS_LOCATING},
  {StatusCode::kConnecting,              IDS_CONNECTING},
  {StatusCode::kResuming,                IDS_RESUMING},
  {StatusCode::kDownloading,             IDS_DOWNLOADING},
  {StatusCode::kExtracting,              IDS_EXTRACTING},
  {StatusCode::kRetryFailed,             IDS_RETRY_FAILED},
  {StatusCode::kOutOfMemory,             IDS_OUT_OF_MEMORY},
  {StatusCode::kCannotLocateServer,      IDS_CANNOT_LOCATE_SERVER},
  {StatusCode::kCannotDownloadInfo,      IDS_CANNOT_DOWNLOAD_INFO},
  {StatusCode::kCannotDownloadPackages,  IDS_CANNOT_DOWNLOAD_PACKAGES},
  {StatusCode::kInstallFilesFailed,      IDS_INSTALL_FILES_FAILED},
  {StatusCode::kCommunicationError,      IDS_COMMUNICATION_ERROR},
  {StatusCode::kServerUnavailable,       IDS_SERVER_UNAVAILABLE},
  {StatusCode::kUnrecognizedServerError, IDS_UNRECOGNIZED_SERVER_ERROR},
  {StatusCode::kPackageNotFound,         IDS_PACKAGE_NOT_FOUND},
  {StatusCode::kPackageTransferProblem,  IDS_PACKAGE_TRANSFER_PROBLEM},
  {StatusCode::kCannotConnect,           IDS_CANNOT_CONNECT},
  {StatusCode::kIncorrectProtocol,       IDS_INCORRECT_PROTOCOL},
  {StatusCode::kCannotSavePackage,       IDS_CANNOT_SAVE_PACKAGE},
  {StatusCode::kConnectTimedOut,         IDS_CONNECT_TIMEOUT},
  {StatusCode::kCannotCreateFile,        IDS_CANNOT_CREATE_FILE},
  {StatusCode::kDownloadFilesError,      IDS_DOWNLOAD_FILES_ERROR},
  {StatusCode::kDownloadNotVerified,     IDS_DOWNLOAD_NOT_VERIFIED},
};
// clang-format on

}  // namespace

int StatusTextId(StatusCode code) {
  // Rows are matched by value, not by position, so their order need not follow the enum; were a
  // code listed twice, the first row would win.
  for (const StatusText& text : kStatusTexts) {
    if (text.code == code) return text.string_id;
  }
  // Shares its id with the kUnrecognizedServerError row, so a caller cannot tell an unlisted code
  // from that one.
  return IDS_UNRECOGNIZED_SERVER_ERROR;
}
