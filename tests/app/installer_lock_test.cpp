// Tests of InstallerLock: one installer per casino at a time.
#include "app/installer_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const wchar_t kReadyEvent[] = L"Lock Test Child Holds It";

// Tests that while one lock of a casino is held a second cannot be taken, and
// that it can once the first is gone.
TEST(InstallerLock, SecondLockOfTheSameCasinoWaitsForTheFirstToGo) {
  auto first = std::make_unique<InstallerLock>();
  ASSERT_TRUE(first->Acquire(L"Lock Test Casino"));
  InstallerLock second;
  EXPECT_FALSE(second.Acquire(L"Lock Test Casino"));
  EXPECT_FALSE(second.held());
  first.reset();
  EXPECT_TRUE(second.Acquire(L"Lock Test Casino"));
}

// Tests that casinos lock apart, and that a backslash in a name neither fails
// the lock nor makes it another casino's.
TEST(InstallerLock, CasinosLockApart) {
  InstallerLock a, b, c, c_again;
  EXPECT_TRUE(a.Acquire(L"Lock Test One"));
  EXPECT_TRUE(b.Acquire(L"Lock Test Two"));
  EXPECT_TRUE(c.Acquire(L"Lock\\Test"));
  EXPECT_FALSE(c_again.Acquire(L"Lock\\Test"));
}

// Tests that a process that holds the lock and ends without releasing it leaves
// the casino free.
TEST(InstallerLock, EndedHolderLeavesItFree) {
  // A child of this very program takes the lock, says so by the event, and is
  // ended from outside.
  Library::ScopedHandle ready(CreateEventW(nullptr, TRUE, FALSE, kReadyEvent));
  ASSERT_TRUE(ready);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold-lock-for-testing";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  Library::ScopedHandle thread(process.hThread);
  Library::ScopedHandle child(process.hProcess);
  ASSERT_EQ(WaitForSingleObject(ready.Get(), 30000), WAIT_OBJECT_0) << "the child never took it";
  {
    InstallerLock probe;
    EXPECT_FALSE(probe.Acquire(L"Lock Test Held"));
  }
  TerminateProcess(child.Get(), 9);
  ASSERT_EQ(WaitForSingleObject(child.Get(), 30000), WAIT_OBJECT_0);
  InstallerLock probe;
  EXPECT_TRUE(probe.Acquire(L"Lock Test Held"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hold-lock-for-testing") {
    InstallerLock lock;
    if (!lock.Acquire(L"Lock Test Held")) return 1;
    Library::ScopedHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent));
    SetEvent(ready.Get());
    Sleep(60000);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
