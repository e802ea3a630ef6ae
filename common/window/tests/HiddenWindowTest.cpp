// The hidden-window frame: each window's messages reach the object that
// made it, several at once and of one class; a forgotten or destroyed
// window gets the default answer.
#include <gtest/gtest.h>

#include <memory>

#include "common/window/HiddenWindow.h"

namespace {

constexpr UINT kAsk = WM_USER + 7;

// Answers kAsk with its own number.
class CAnsweringWindow : public CHiddenWindow {
 public:
  CAnsweringWindow(const char16_t* class_name, LRESULT answer) : CHiddenWindow(class_name), m_answer(answer) {}
  using CHiddenWindow::Create;
  using CHiddenWindow::Destroy;
  using CHiddenWindow::Forget;

 private:
  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result) override {
    if (message != kAsk) return false;
    result = m_answer;
    return true;
  }
  LRESULT m_answer;
};

TEST(HiddenWindowTest, EachWindowAnswersForItsOwnObject) {
  CAnsweringWindow first(u"FrameTestWnd", 11), second(u"FrameTestWnd", 22), other(u"FrameTestOtherWnd", 33);
  ASSERT_NE(first.Create(), nullptr);
  ASSERT_NE(second.Create(), nullptr);
  ASSERT_NE(other.Create(), nullptr);
  EXPECT_EQ(SendMessageW(first.Window(), kAsk, 0, 0), 11);
  EXPECT_EQ(SendMessageW(second.Window(), kAsk, 0, 0), 22);
  EXPECT_EQ(SendMessageW(other.Window(), kAsk, 0, 0), 33);
  // What the object leaves goes to the default procedure.
  EXPECT_EQ(SendMessageW(first.Window(), WM_USER + 8, 0, 0), 0);

  HWND forgotten = second.Window();
  second.Forget();
  EXPECT_EQ(second.Window(), nullptr);
  EXPECT_EQ(SendMessageW(forgotten, kAsk, 0, 0), 0);
  EXPECT_EQ(SendMessageW(first.Window(), kAsk, 0, 0), 11);
  DestroyWindow(forgotten);

  first.Destroy();
  other.Destroy();
  EXPECT_EQ(first.Window(), nullptr);
}

TEST(HiddenWindowTest, AWindowOutlivingItsObjectGetsTheDefault) {
  auto window = std::make_unique<CAnsweringWindow>(u"FrameTestWnd", 44);
  HWND handle = window->Create();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(SendMessageW(handle, kAsk, 0, 0), 44);
  window.reset();
  EXPECT_EQ(SendMessageW(handle, kAsk, 0, 0), 0);
  DestroyWindow(handle);
}

}  // namespace
