// The HTML Help control as a program reaches it, through its registered
// class: HtmlHelpW shows a compiled help file (made by the build with
// chmcmd, read here with chmlib) in a window of its own, titled by the
// file, its contents nested as the file's sitemap nests them, its default
// topic's page shown and named by its title, a link followed inside the
// window; a second call brings the same window back; a missing file, a
// file that is no help file and another command open nothing and say why.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPixmap>
#include <QTextBrowser>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/htmlhelp.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using HtmlHelpFunction = HWND (*)(HWND, LPCWSTR, UINT, DWORD_PTR);

// The widgets live on this thread's application object, as in a program
// of Qt widgets.
class CQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    m_application = new QApplication(m_argc, m_argv);
  }
  void TearDown() override {
    delete m_application;
    m_application = nullptr;
  }

 private:
  int m_argc = 1;
  char m_name[8] = "help";
  char* m_argv[2] = {m_name, nullptr};
  QApplication* m_application = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new CQtEnvironment());

QWidget* HelpWindowTitled(const QString& title) {
  QApplication::sendPostedEvents();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowTitle() == title) return window;
  return nullptr;
}

class HtmlHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix.MapDriveC();
    ASSERT_EQ(win::registry::InitializeMachine(), ERROR_SUCCESS);
    const char* made = std::getenv("CALVORIX_TEST_HELP_FILE");
    ASSERT_NE(made, nullptr) << "the test help file was not made";
    std::filesystem::path drive;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\", &drive), 0u);
    std::filesystem::copy_file(made, drive / "probe.chm", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(drive / "plain.chm") << "<html><body>not compiled</body></html>";
  }

  // The control as a program finds it: its class's library, its entry.
  static HtmlHelpFunction RegisteredControl() {
    win::UniqueKey key;
    const std::u16string server = u"CLSID\\" + std::u16string(kHtmlHelpControlClass) + u"\\InprocServer32";
    std::u16string library;
    if (key.Open(HKEY_CLASSES_ROOT, server.c_str(), KEY_READ) != ERROR_SUCCESS ||
        win::registry::ReadString(key.Get(), u"", library) != ERROR_SUCCESS)
      return nullptr;
    HMODULE module = LoadLibraryW(library.c_str());
    return module ? reinterpret_cast<HtmlHelpFunction>(reinterpret_cast<void*>(GetProcAddress(module, "HtmlHelpW")))
                  : nullptr;
  }

  TestPrefix m_prefix{"html-help"};
};

TEST_F(HtmlHelpTest, ShowsTheFilesContentsAndPagesInItsOwnWindow) {
  const HtmlHelpFunction html_help = RegisteredControl();
  ASSERT_NE(html_help, nullptr) << "the control is not registered";
  const HWND window = html_help(nullptr, u"C:\\probe.chm", HH_DISPLAY_TOPIC, 0);
  ASSERT_NE(window, nullptr) << GetLastError();

  QWidget* shown = HelpWindowTitled(u"Probe Help"_qs);
  ASSERT_NE(shown, nullptr) << "no window titled by the file";
  auto* contents = shown->findChild<QTreeWidget*>();
  auto* page = shown->findChild<QTextBrowser*>();
  ASSERT_TRUE(contents && page);
  ASSERT_EQ(contents->topLevelItemCount(), 1);
  const QTreeWidgetItem* welcome = contents->topLevelItem(0);
  EXPECT_EQ(welcome->text(0), u"Welcome"_qs);
  ASSERT_EQ(welcome->childCount(), 1);
  EXPECT_EQ(welcome->child(0)->text(0), u"Everyday tasks"_qs);
  EXPECT_TRUE(page->toPlainText().contains(u"The first page of the probe."_qs)) << page->toPlainText().toStdString();
  EXPECT_EQ(page->accessibleName(), u"Welcome"_qs);

  // Its picture, to look at, beside the build's other screenshots.
  const std::filesystem::path pictures = std::filesystem::path(CALVORIX_TEST_BUILD_DIR) / "screenshots" / "help";
  std::filesystem::create_directories(pictures);
  EXPECT_TRUE(shown->grab().save(QString::fromStdString((pictures / "help-window.png").string())));

  // A link between the file's pages stays in the window.
  emit page->anchorClicked(QUrl(u"tasks.html"_qs));
  EXPECT_TRUE(page->toPlainText().contains(u"Tasks page text."_qs)) << page->toPlainText().toStdString();
  EXPECT_EQ(page->accessibleName(), u"Everyday tasks"_qs);
  EXPECT_EQ(contents->currentItem(), welcome->child(0));

  // Asked again, the same window comes back.
  shown->hide();
  EXPECT_EQ(html_help(nullptr, u"C:\\probe.chm", HH_DISPLAY_TOPIC, 0), window);
  EXPECT_EQ(HelpWindowTitled(u"Probe Help"_qs), shown);
}

TEST_F(HtmlHelpTest, OpensNothingForWhatItCannotShow) {
  struct Case {
    const char16_t* file;
    UINT command;
    DWORD error;
  };
  for (const Case& c : {Case{u"C:\\missing.chm", HH_DISPLAY_TOPIC, ERROR_FILE_NOT_FOUND},
                        Case{u"C:\\", HH_DISPLAY_TOPIC, ERROR_FILE_NOT_FOUND},
                        Case{u"C:\\plain.chm", HH_DISPLAY_TOPIC, ERROR_BAD_FORMAT},
                        Case{u"C:\\probe.chm", 0x0001, ERROR_NOT_SUPPORTED}}) {
    SCOPED_TRACE(win::ToUtf8(c.file));
    SetLastError(0);
    EXPECT_EQ(HtmlHelpW(nullptr, c.file, c.command, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(HtmlHelpW(nullptr, nullptr, HH_DISPLAY_TOPIC, 0), nullptr);
}

}  // namespace
