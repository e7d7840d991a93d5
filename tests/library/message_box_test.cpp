// Tests of the message-box seam: overrides answer instead of a user and nest.
#include "library/message_box.h"

#include <thread>

#include "gtest/gtest.h"

namespace Library {
namespace {

// Tests that the newest override answers and records, and that ending it hands the boxes
// back to the one it replaced.
TEST(MessageBoxSeamTest, NestedOverridesAnswerInTurn) {
  ScopedMessageBoxForTesting outer(IDNO);
  {
    ScopedMessageBoxForTesting inner(IDYES);
    EXPECT_EQ(IDYES, ShowMessageBox(nullptr, L"question", L"caption", MB_YESNO));
    ASSERT_EQ(1u, inner.Requests().size());
    EXPECT_EQ(L"question", inner.Requests()[0].text);
  }
  EXPECT_EQ(IDNO, ShowMessageBox(nullptr, L"second", L"caption", MB_YESNO));
  ASSERT_EQ(1u, outer.Requests().size());
  EXPECT_EQ(L"second", outer.Requests()[0].text);
}

// Tests that a handler sees each request whole, chooses the answer per request, and that
// null texts arrive as empty texts.
TEST(MessageBoxSeamTest, HandlerChoosesTheAnswerPerRequest) {
  ScopedMessageBoxForTesting box([](const MessageBoxRequest& request) {
    return (request.flags & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
  });
  EXPECT_EQ(IDYES,
            ShowMessageBox(nullptr, L"Uninstall?", L"Uninstall", MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(IDOK, ShowMessageBox(nullptr, nullptr, nullptr, MB_ICONERROR));

  const auto requests = box.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), requests[0].flags);
  EXPECT_EQ(L"Uninstall", requests[0].caption);
  EXPECT_EQ(L"", requests[1].text);
  EXPECT_EQ(L"", requests[1].caption);
}

// Tests that a box asked for on another thread also reaches the override.
TEST(MessageBoxSeamTest, ReachesTheOverrideFromAnyThread) {
  ScopedMessageBoxForTesting box(IDOK);
  int answer = 0;
  std::thread worker([&answer] { answer = ShowMessageBox(nullptr, L"from worker", L"", MB_OK); });
  worker.join();
  EXPECT_EQ(IDOK, answer);
  ASSERT_EQ(1u, box.Requests().size());
  EXPECT_EQ(L"from worker", box.Requests()[0].text);
}

}  // namespace
}  // namespace Library
