// Status codes and failure kinds that the server connections pass to the
// download driver (DownloadOwner). The codes are StatusCode values; the wizard
// alone turns them into the texts of its status line.
#pragma once

#include "library/status_code.h"

namespace net_messages {

constexpr int kCouldNotLocateServer = ToInt(StatusCode::kCannotLocateServer);
constexpr int kCommunicationError = ToInt(StatusCode::kCommunicationError);
constexpr int kUnrecognizedServerError = ToInt(StatusCode::kUnrecognizedServerError);
constexpr int kUnableToConnect = ToInt(StatusCode::kCannotConnect);
constexpr int kIncorrectProtocol = ToInt(StatusCode::kIncorrectProtocol);
constexpr int kConnectTimedOut = ToInt(StatusCode::kConnectTimedOut);

}  // namespace net_messages

// Failure kinds of a locator attempt. Kinds 1 and 4 end the download run
// (DownloadOwner::FailDownload); every other kind asks for a retry
// (DownloadOwner::ReportFailure). The numbers are fixed: append only.
enum LocatorFailureKind {
  kLocatorFailTimeout = 0,        // connect time-out, or error reply code 3
  kLocatorFailRejected = 1,       // error reply code 1: the casino is not known
  kLocatorFailProtocolRetry = 2,  // error reply code 2
  kLocatorFailProtocolFatal = 4,  // error reply code 4
  kLocatorFailUnrecognized = 5,   // any other error reply
  kLocatorFailCommunication = 6,  // no connection, lost connection, bad or late reply
};
