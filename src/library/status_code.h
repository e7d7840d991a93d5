// What the download objects and the driver report to the player, as codes.
//
// Lower layers (connections, downloaders, the extraction thread) and the download
// driver name what happened with a StatusCode; the wizard alone turns a code into
// the text a player reads (wizard/status_texts.h holds that one table). The numbers
// are append-only: never reuse or renumber one.
#pragma once

enum class StatusCode : int {
  kNone = 0,
  kLocating = 1,                  // a locator is being asked
  kConnecting = 2,                // a package server or the CDN is being asked
  kResuming = 3,                  // the first steps of a resumed run
  kDownloading = 4,               // packages are being fetched
  kExtracting = 5,                // CD mode: packages are being unpacked
  kRetryFailed = 6,               // a retry in a state that has none
  kOutOfMemory = 7,               // a download object could not be made
  kCannotLocateServer = 8,        // locating failed for good
  kCannotDownloadInfo = 9,        // package information failed for good
  kCannotDownloadPackages = 10,   // package download failed for good
  kInstallFilesFailed = 11,       // installing what was fetched failed
  kCommunicationError = 12,       // connection lost or a reply that makes no sense
  kServerUnavailable = 13,        // download result 2
  kUnrecognizedServerError = 14,  // download result 8 and unknown replies
  kPackageNotFound = 15,          // download result 3
  kPackageTransferProblem = 16,   // download results 4 and 7
  kCannotConnect = 17,            // no connection could be made
  kIncorrectProtocol = 18,        // the peer speaks another protocol
  kCannotSavePackage = 19,        // download results 5 and 6
  kConnectTimedOut = 20,          // the connection attempt timed out
  kCannotCreateFile = 21,         // a staging file could not be created
  kDownloadFilesError = 22,       // a package ended with files missing
  kDownloadNotVerified = 23,      // fetched content failed its signature check (result 9)
};

constexpr int ToInt(StatusCode code) { return static_cast<int>(code); }
