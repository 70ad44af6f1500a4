// Top-level windows and FindProcessWindow, over windows of this test process:
// simulated on Linux, real on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/process_helpers.h"
#include "platform/desktop_windows.h"
#include "platform/process.h"
#include "support/test_pc.h"
#include "support/test_window.h"

namespace {

namespace dw = platform::desktop_windows;
using testing_support::TestPc;
using testing_support::TestWindow;

// The four numbers all differ, so a rectangle that comes back with two of its edges swapped fails
// the comparison.
const dw::Rect kRect{40, 30, 340, 230};

// A value-returning helper cannot use ASSERT, so a failed listing is recorded with EXPECT and an
// empty list is returned. The callers then fail on their own lookups and never read the value of a
// failed result.
std::vector<dw::WindowInfo> Windows() {
  auto list = dw::TopLevelWindows();
  EXPECT_TRUE(list.ok());
  return list.ok() ? list.value() : std::vector<dw::WindowInfo>{};
}

// The pointer leads into the caller's list, so that list must stay alive and unchanged while the
// result is in use. An id not in the list gives nullptr.
const dw::WindowInfo* Find(const std::vector<dw::WindowInfo>& list, dw::WindowId id) {
  auto it = std::find_if(list.begin(), list.end(), [id](const dw::WindowInfo& w) { return w.id == id; });
  return it == list.end() ? nullptr : &*it;
}

TEST(DesktopWindowsTest, ListsEachWindowWithItsProcessOwnerAndVisibility) {
  TestPc pc;
  TestWindow shown(true, 0, kRect);
  TestWindow hidden(false, 0, kRect);
  TestWindow owned(true, shown.id(), kRect);
  // An id of 0 means the window was not made. It also stands for "no owner", so a failure of the
  // first window would quietly make the third an unowned one.
  ASSERT_NE(0u, shown.id());
  ASSERT_NE(0u, hidden.id());
  ASSERT_NE(0u, owned.id());
  auto list = Windows();
  struct Case {
    const char* name;
    dw::WindowId id;
    bool visible;
    dw::WindowId owner;
  } cases[] = {{"shown", shown.id(), true, 0}, {"hidden", hidden.id(), false, 0}, {"owned", owned.id(), true, shown.id()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* w = Find(list, c.id);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(platform::process::CurrentPid(), w->pid);
    EXPECT_EQ(c.visible, w->visible);
    EXPECT_EQ(c.owner, w->owner);
  }
  auto rect = dw::WindowRect(shown.id());
  ASSERT_TRUE(rect.ok());
  EXPECT_EQ(kRect.left, rect.value().left);
  EXPECT_EQ(kRect.top, rect.value().top);
  EXPECT_EQ(kRect.right, rect.value().right);
  EXPECT_EQ(kRect.bottom, rect.value().bottom);
}

TEST(DesktopWindowsTest, FindProcessWindowSkipsHiddenAndOwnedWindows) {
  TestPc pc;
  const auto self = platform::process::CurrentPid();
  TestWindow hidden(false, 0, kRect);
  ASSERT_NE(0u, hidden.id());
  EXPECT_EQ(0u, core::FindProcessWindow(self));
  {
    // The owner is hidden on purpose: the only visible window is then an owned one, and a result
    // of 0 shows that ownership alone rules it out.
    TestWindow owner(false, 0, kRect);
    TestWindow owned(true, owner.id(), kRect);
    ASSERT_NE(0u, owned.id());
    EXPECT_EQ(0u, core::FindProcessWindow(self));
  }
  TestWindow shown(true, 0, kRect);
  ASSERT_NE(0u, shown.id());
  EXPECT_EQ(shown.id(), core::FindProcessWindow(self));
  // This process has a visible window by now, so 0 here shows that the search goes by process id.
  EXPECT_EQ(0u, core::FindProcessWindow(0x7FFFFFF0u));
}

TEST(DesktopWindowsTest, FindProcessWindowTakesTheFrontmostOfSeveral) {
  TestPc pc;
  TestWindow back(true, 0, kRect);
  TestWindow front(true, 0, kRect);
  ASSERT_NE(0u, front.id());
  auto list = Windows();
  // The two positions are compared, not fixed indexes, because the list may hold windows of other
  // programs before, between or after these.
  auto backAt = std::find_if(list.begin(), list.end(), [&](const dw::WindowInfo& w) { return w.id == back.id(); });
  auto frontAt = std::find_if(list.begin(), list.end(), [&](const dw::WindowInfo& w) { return w.id == front.id(); });
  ASSERT_TRUE(frontAt < backAt) << "a newly made window comes to the front";
  EXPECT_EQ(front.id(), core::FindProcessWindow(platform::process::CurrentPid()));
}

TEST(DesktopWindowsTest, RestoreAndTopmostActOnAWindowAndFailOnAGoneOne) {
  TestPc pc;
  dw::WindowId gone = 0;
  {
    // The inner block ends this window's life while its id lives on in gone for the failing calls
    // below.
    TestWindow window(true, 0, kRect);
    ASSERT_NE(0u, window.id());
    gone = window.id();
    EXPECT_TRUE(dw::Restore(window.id()).ok());
    EXPECT_TRUE(dw::MakeTopmost(window.id()).ok());
    auto rect = dw::WindowRect(window.id());
    ASSERT_TRUE(rect.ok());
    EXPECT_EQ(kRect.left, rect.value().left) << "topmost neither moves nor sizes the window";
    EXPECT_EQ(kRect.bottom, rect.value().bottom);
    if (TestPc::Simulated()) {
      EXPECT_EQ((std::vector<std::string>{"restore", "topmost"}), window.Actions());
    }
  }
  EXPECT_FALSE(dw::Restore(gone).ok());
  EXPECT_FALSE(dw::MakeTopmost(gone).ok());
  auto rect = dw::WindowRect(gone);
  ASSERT_FALSE(rect.ok());
  // The code is checked on both builds, so the simulated backend has to give the same error number
  // as Windows.
  EXPECT_EQ(1400, rect.error().code);
}

}  // namespace
