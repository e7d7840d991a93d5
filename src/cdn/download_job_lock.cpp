/*
 * Hands every caller the same lock object.
 */
#include "cdn/download_job_lock.h"

Library::CriticalSection& DownloadJobLock() {
  // Constructed on the first call; racing first callers wait until it is built.
  static Library::RecursiveLock lock;
  return lock;
}
