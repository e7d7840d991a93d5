// Resource string ids and failure kinds that the server connections pass to the
// download driver (DownloadOwner). The ids name entries of the installer's string
// table; the driver shows the text in the wizard's status line.
#pragma once

#include "resource_ids.h"

namespace net_messages {

constexpr int kCouldNotLocateServer = IDS_CANNOT_LOCATE_SERVER;          // 63
constexpr int kCommunicationError = IDS_COMMUNICATION_ERROR;             // 68
constexpr int kUnrecognizedServerError = IDS_UNRECOGNIZED_SERVER_ERROR;  // 70
constexpr int kUnableToConnect = IDS_CANNOT_CONNECT;                     // 73
constexpr int kIncorrectProtocol = IDS_INCORRECT_PROTOCOL;               // 74
constexpr int kConnectTimedOut = IDS_CONNECT_TIMEOUT;                    // 77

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
