/*
 * Turns the server's error message into a message id and failure kind: ClassifyServerError judges
 * by the number of buffered bytes and leaves the code itself to FailureOfErrorCode.
 */
#include "net/package_server_errors.h"

namespace package_server {

Failure FailureOfErrorCode(uint8_t code) {
  switch (code) {
    case 0:
    case kErrorUnavailable:
      return {kServerUnavailable, kFailUnavailable};
    case kErrorUnknownPackage:
    case kErrorUnknownFile:
      return {kPackageNotFound, kFailNotFound};
    case kErrorProtocol:
    case kErrorReadFailure:
    case kErrorResumeBeyondEnd:
      return {kTransferProblem, kFailTransfer};
    default:
      return {kUnrecognizedError, kFailUnrecognized};
  }
}

bool ClassifyServerError(const uint8_t* data, int count, Failure* failure) {
  // `failure` is left untouched here, so it holds a result only after true.
  if (count < kErrorMessageSize) return false;
  if (count != kErrorMessageSize) {
    *failure = {kUnrecognizedError, kFailUnrecognized};
    return true;
  }
  *failure = FailureOfErrorCode(data[2]);
  return true;
}

}  // namespace package_server
