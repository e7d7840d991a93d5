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
//   code         status code                kind
//   0, 1         kServerUnavailable         1
//   2, 18        kPackageNotFound           2
//   16, 17, 19   kPackageTransferProblem    3
//   other        kUnrecognizedServerError   6
#pragma once

#include <cstdint>

#include "library/status_code.h"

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

// Status codes the connections pass to the driver (the wizard shows their texts).
constexpr int kOutOfMemory = ToInt(StatusCode::kOutOfMemory);
constexpr int kCannotCreateFile = ToInt(StatusCode::kCannotCreateFile);
constexpr int kCommunicationError = ToInt(StatusCode::kCommunicationError);
constexpr int kServerUnavailable = ToInt(StatusCode::kServerUnavailable);
constexpr int kUnrecognizedError = ToInt(StatusCode::kUnrecognizedServerError);
constexpr int kPackageNotFound = ToInt(StatusCode::kPackageNotFound);
constexpr int kTransferProblem = ToInt(StatusCode::kPackageTransferProblem);
constexpr int kCannotConnect = ToInt(StatusCode::kCannotConnect);
constexpr int kIncorrectProtocol = ToInt(StatusCode::kIncorrectProtocol);
constexpr int kCannotSave = ToInt(StatusCode::kCannotSavePackage);
constexpr int kDownloadFilesError = ToInt(StatusCode::kDownloadFilesError);
constexpr int kConnectTimedOut = ToInt(StatusCode::kConnectTimedOut);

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
