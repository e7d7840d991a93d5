// Failure kinds and message ids of the two package-server connections (the
// package-list request and the delta session), and the reading of the server's
// error message. Portable.
//
// Error message, server to client:
//   0  1  3 (the length byte)
//   1  1  'E'
//   2  1  code
// The code is read only when exactly these 3 bytes are buffered; an 'E' that
// arrives together with further bytes is an unrecognised error.
//
//   code         message id                                          kind
//   0, 1         69 "The package server is currently unavailable."    1
//   2, 18        71 "The package was not found."                      2
//   16, 17, 19   72 "There was a problem transfering the package."    3
//   other        70 "Unrecognized server error."                      6
#pragma once

#include <cstdint>

#include "resource_ids.h"

namespace package_server {

constexpr uint8_t kTypeError = 'E';
constexpr int kErrorMessageSize = 3;

// Error codes the package server sends (byte 2 of 'E').
enum ServerErrorCode : uint8_t {
  kErrorUnavailable = 1,
  kErrorUnknownPackage = 2,
  kErrorProtocol = 16,
  kErrorReadFailure = 17,
  kErrorUnknownFile = 18,
  kErrorResumeBeyondEnd = 19,
};

// Message ids the connections pass to the driver.
constexpr int kOutOfMemory = IDS_OUT_OF_MEMORY;                    // 58
constexpr int kCannotCreateFile = IDS_CANNOT_CREATE_FILE;          // 67
constexpr int kCommunicationError = IDS_COMMUNICATION_ERROR;       // 68
constexpr int kServerUnavailable = IDS_SERVER_UNAVAILABLE;         // 69
constexpr int kUnrecognizedError = IDS_UNRECOGNIZED_SERVER_ERROR;  // 70
constexpr int kPackageNotFound = IDS_PACKAGE_NOT_FOUND;            // 71
constexpr int kTransferProblem = IDS_PACKAGE_TRANSFER_PROBLEM;     // 72
constexpr int kCannotConnect = IDS_CANNOT_CONNECT;                 // 73
constexpr int kIncorrectProtocol = IDS_INCORRECT_PROTOCOL;         // 74
constexpr int kCannotSave = IDS_CANNOT_SAVE_PACKAGE;               // 75
constexpr int kDownloadFilesError = IDS_DOWNLOAD_FILES_ERROR;      // 76
constexpr int kConnectTimedOut = IDS_CONNECT_TIMEOUT;              // 77

// Failure kinds. Kind 2 ends the run (DownloadOwner::FailDownload); every other
// kind rotates to the next server slot and asks for a retry (ReportFailure). The
// numbers are fixed: append only.
enum FailureKind {
  kFailTimeout = 0,       // connect or reply time-out
  kFailUnavailable = 1,   // server unavailable, or protocol version 0
  kFailNotFound = 2,      // unknown package or file: ends the run
  kFailTransfer = 3,      // bad message, failed send, save or check failure
  kFailConnection = 4,    // no connection, or the connection was lost
  kFailUnrecognized = 6,  // an error reply that is not in the table
};

struct Failure {
  int message_id = 0;
  int kind = 0;
};

// Classifies an 'E' message at the front of `data` (`count` bytes buffered, at
// least 1, data[1] == 'E' when count > 1). False while fewer than 3 bytes are
// buffered (wait for more).
bool ClassifyServerError(const uint8_t* data, int count, Failure* failure);

// The failure of an error code as if it had come alone in a 3-byte message.
Failure FailureOfErrorCode(uint8_t code);

}  // namespace package_server
