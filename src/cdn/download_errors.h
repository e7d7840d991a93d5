// Download result codes shared by the CDN downloader, the URL download tools and
// the zip reader. Append-only: a number is never reused.
#pragma once

enum DownloadError : int {
  DWNLDERR_NONE = 0,                 // success
  DWNLDERR_CANCELLED = 1,            // the user cancelled
  DWNLDERR_DOWN_FOR_MAINT = 2,       // the server could not be reached or the URL was not served
  DWNLDERR_FILE_NOT_FOUND = 3,       // the server has no such file
  DWNLDERR_COMMUNICATION_ERROR = 4,  // the transfer failed on the way
  DWNLDERR_OPEN_FAILED = 5,          // a local file that should exist could not be found or opened
  DWNLDERR_WRITE_FAILED = 6,         // a local file or folder could not be written or created
  DWNLDERR_TRANSFER_ERROR = 7,       // a downloaded file has the wrong CRC
  DWNLDERR_UNRECOGNIZED = 8,         // any other failure
  DWNLDERR_NOT_VERIFIED = 9,         // a signed file's signature is missing or wrong
};
