// The installer's basic interface on a real X server: the window appears,
// titled with the product, with the running action's text and the progress
// made; at the quiet level, or without a display, there is none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tools/msiexec/BasicUi.h"
#include "tests/support/include/TestSupport.h"
#include "tests/support/include/XvfbServer.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An X server of the test's own, named in DISPLAY while it lives.
class CDisplay {
 public:
  CDisplay() {
    if (m_server.Start(&m_error, "1024x768")) ::setenv("DISPLAY", m_server.Display().c_str(), 1);
  }
  ~CDisplay() { ::unsetenv("DISPLAY"); }
  const std::string& Error() const { return m_error; }

 private:
  CXvfbServer m_server;
  std::string m_error;
};

std::u16string ItemText(HWND dialog, int id) {
  WCHAR text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

class BasicUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v Xvfb").empty() || Shell("command -v xdotool").empty())
      GTEST_SKIP() << "needs Xvfb and xdotool";
    ::unsetenv("WAYLAND_DISPLAY");
  }
  TestPrefix m_prefix{"msiexec-basic-ui"};
};

// What a child process checks on the display, one failure a line on its
// error output; its exit status is the number of failures. The display's
// drawing thread lives as long as its process, which must end before the X
// server does.
int ShowAndCheck() {
  int failures = 0;
  const auto check = [&failures](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++failures;
  };
  CBasicUi ui("5", "Calvorix PC Optimizer", {{"StartNq2Agent", u"Starting the Calvorix agent service"}});
  if (!ui.Window()) return std::fprintf(stderr, "failed: no window\n"), 100;
  ui.ActionStarted("InstallFiles", 3, 10);
  WCHAR title[128] = {};
  GetWindowTextW(ui.Window(), title, 128);
  check(std::u16string(title) == u"Calvorix PC Optimizer", "the title is the product's");
  check(ItemText(ui.Window(), CBasicUi::kPrompt) == u"Please wait while Windows configures Calvorix PC Optimizer",
        "the prompt names the product");
  check(ItemText(ui.Window(), CBasicUi::kAction) == u"Copying new files", "the action's text");
  check(SendDlgItemMessageW(ui.Window(), CBasicUi::kProgress, PBM_GETPOS, 0, 0) == 300, "the progress made");
  // Drawn: a window of that title is mapped on the display.
  // The tool's answer is the window's number; anything else is its error.
  const std::string window = Shell("timeout 60 xdotool search --sync --onlyvisible --name '^Calvorix PC Optimizer$'");
  const bool shown = !window.empty() && window.find_first_not_of("0123456789\n") == std::string::npos;
  if (!shown) std::fprintf(stderr, "xdotool: %s\n", window.c_str());
  check(shown, "the window is on the screen");
  ui.ActionStarted("StartServices", 8, 10);
  check(ItemText(ui.Window(), CBasicUi::kAction) == u"Starting services", "the next action's text");
  ui.ActionStarted("StartNq2Agent", 9, 10);
  check(ItemText(ui.Window(), CBasicUi::kAction) == u"Starting the Calvorix agent service",
        "the package's description of its own action");
  check(!ui.Cancelled(), "not cancelled before the button is pressed");
  if (const char* pictures = std::getenv("CALVORIX_SCREENSHOT_DIR"); pictures && *pictures && shown) {
    const std::filesystem::path folder = std::filesystem::path(pictures) / "msiexec";
    std::filesystem::create_directories(folder);
    // The display draws on its own thread: a moment for the last change
    // before the picture is taken (the picture decides nothing).
    Shell("sleep 1");
    Shell("import -window " + window.substr(0, window.find('\n')) + " '" + (folder / "basic-ui.png").string() + "'");
  }
  // The Cancel button pressed on the screen, where the template puts it
  // (its middle, in pixels of the dialog's base units), while an action
  // runs: this thread handles no message, as the run's thread inside an
  // action does not; the window's own thread hears it and greys the button.
  if (shown) {
    const std::string id = window.substr(0, window.find('\n'));
    Shell("xdotool mousemove --window " + id + " " + std::to_string((260 - 10 - 25) * kDialogBaseUnitX / 4) + " " +
          std::to_string((64 + 7) * kDialogBaseUnitY / 8) + " click 1");
    // (The test's time limit ends a click that never comes.)
    check(WaitForSingleObject(ui.CancelEvent(), INFINITE) == WAIT_OBJECT_0, "Cancel heard during the action");
    check(!IsWindowEnabled(GetDlgItem(ui.Window(), CBasicUi::kCancel)), "Cancel goes grey once pressed");
    check(ui.Cancelled(), "the run sees Cancel before its next action");
  }
  return failures;
}

// Escape, pressed in the window while an action runs, is Cancel.
int EscapeAndCheck() {
  int failures = 0;
  const auto check = [&failures](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++failures;
  };
  CBasicUi ui("5", "Calvorix Escape Test");
  if (!ui.Window()) return std::fprintf(stderr, "failed: no window\n"), 100;
  ui.ActionStarted("InstallFiles", 3, 10);
  const std::string window = Shell("timeout 60 xdotool search --sync --onlyvisible --name '^Calvorix Escape Test$'");
  if (window.empty() || window.find_first_not_of("0123456789\n") != std::string::npos)
    return std::fprintf(stderr, "xdotool: %s\n", window.c_str()), 101;
  const std::string id = window.substr(0, window.find('\n'));
  check(!ui.Cancelled(), "not cancelled before the key");
  // The pointer over the window gives it the keyboard (no window manager).
  Shell("xdotool mousemove --window " + id + " 20 20 windowfocus --sync " + id + " key Escape");
  check(WaitForSingleObject(ui.CancelEvent(), INFINITE) == WAIT_OBJECT_0, "Escape heard");
  check(!IsWindowEnabled(GetDlgItem(ui.Window(), CBasicUi::kCancel)), "Cancel goes grey on Escape");
  check(ui.Cancelled(), "Escape is Cancel");
  return failures;
}

// The check in a child process of its own, on the display.
int InChild(int (*check)()) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(check());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(BasicUiTest, TheWindowShowsTheRunningActionOnTheScreen) {
  CDisplay display;
  ASSERT_TRUE(display.Error().empty()) << display.Error();
  EXPECT_EQ(InChild(&ShowAndCheck), 0);
}

TEST_F(BasicUiTest, EscapeIsCancel) {
  CDisplay display;
  ASSERT_TRUE(display.Error().empty()) << display.Error();
  EXPECT_EQ(InChild(&EscapeAndCheck), 0);
}

TEST_F(BasicUiTest, QuietOrWithoutADisplayThereIsNoWindow) {
  // A display is named (one that does not answer): the quiet level still
  // makes no window.
  ::setenv("DISPLAY", ":65000", 1);
  CBasicUi quiet("2", "Calvorix PC Optimizer");
  EXPECT_EQ(quiet.Window(), nullptr);
  ::unsetenv("DISPLAY");
  CBasicUi headless("5", "Calvorix PC Optimizer");
  EXPECT_EQ(headless.Window(), nullptr);
  EXPECT_EQ(headless.ActionText("MyOwnAction"), u"MyOwnAction");
  EXPECT_EQ(headless.ActionText("InstallFiles"), u"Copying new files");
  CBasicUi described("5", "Calvorix PC Optimizer", {{"StopProcesses", u"Closing the running programs"}});
  EXPECT_EQ(described.ActionText("StopProcesses"), u"Closing the running programs");
  EXPECT_FALSE(described.Cancelled()) << "no window, nothing to cancel";
}

}  // namespace
