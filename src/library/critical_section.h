// Locks shared between threads.
//
// CriticalSection is the lock interface a List can be given (slots: Lock, Unlock). It has a
// virtual destructor so that an owner (a List) can delete the object it was handed.
//
// WinCriticalSection (Windows only) wraps a Win32 critical section. RecursiveLock is the
// portable lock for code that builds on both platforms (a Win32 critical section on Windows,
// a recursive mutex natively). Both are re-entrant for the thread that holds them.
// ScopedLock holds any CriticalSection for a scope.
#ifndef LIBRARY_CRITICAL_SECTION_H_
#define LIBRARY_CRITICAL_SECTION_H_

#ifndef _WIN32
#include <mutex>
#endif

namespace Library {

class CriticalSection {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual ~CriticalSection() = default;
};

#ifdef _WIN32
class WinCriticalSection : public CriticalSection {
 public:
  WinCriticalSection();            // InitializeCriticalSection
  ~WinCriticalSection() override;  // DeleteCriticalSection
  WinCriticalSection(const WinCriticalSection&) = delete;
  WinCriticalSection& operator=(const WinCriticalSection&) = delete;

  void Lock() override;    // EnterCriticalSection
  void Unlock() override;  // LeaveCriticalSection

 private:
  // Room for a CRITICAL_SECTION (40 bytes on x64) without pulling <windows.h> in here.
  alignas(8) unsigned char storage_[48];
};

class RecursiveLock : public WinCriticalSection {};
#else
class RecursiveLock : public CriticalSection {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
#endif

// Holds `lock` from construction to destruction; a null lock is accepted (no locking).
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* lock) : lock_(lock) {
    if (lock_) lock_->Lock();
  }
  explicit ScopedLock(CriticalSection& lock) : ScopedLock(&lock) {}
  ~ScopedLock() {
    if (lock_) lock_->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* lock_;
};

}  // namespace Library

#endif  // LIBRARY_CRITICAL_SECTION_H_
