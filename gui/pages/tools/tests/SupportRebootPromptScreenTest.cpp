// The reboot prompt that a repair in the support dialog asks for, on a real
// X server under the program's application object, with the suite
// installed in a test machine and its driver's service deleted: the
// support dialog opened as the program opens it (modal), a scan and Fix,
// then the prompt comes modal over the dialog and a click through the X
// server answers it. A picture of the prompt over the dialog.
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "gui/core/App.h"
#include "gui/core/ModelSet.h"
#include "gui/pages/tools/SupportWidget.h"
#include "gui/support/tests/SupportInstallation.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/ServiceControl.h"

namespace {

constexpr int kWaitMs = 180000;

QPushButton* PushButtonTitled(QWidget* window, const QString& text) {
  for (QPushButton* button : window->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

// A left click at the middle of `widget` through the X server, as a user's
// mouse gives it: a window that a modal one blocks does not get it.
bool ClickThroughServer(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return QProcess::execute(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                            QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

}  // namespace

class SupportRebootPromptScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void thePromptAfterFixIsModalOverTheDialogAndAnswers() {
    QVERIFY(DeleteTestService(u"TrevFS"));
    CSupportWidget* support = nullptr;
    QMessageBox* prompt = nullptr;
    bool promptOnTop = false;
    QString picture;
    bool answered = false;
    QTimer steps;
    connect(&steps, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!support) {
        support = qobject_cast<CSupportWidget*>(modal);
        if (!support || !QTest::qWaitForWindowExposed(support)) {
          support = nullptr;
          return;
        }
        steps.stop();
        QTest::mouseClick(PushButtonTitled(support, u"Start"_qs), Qt::LeftButton);
        QTest::mouseClick(PushButtonTitled(support, u"Fix"_qs), Qt::LeftButton);
        steps.start(50);
        return;
      }
      if (!prompt) {
        for (QWidget* window : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(window);
              box && box->isVisible() && box->windowTitle() == u"Calvorix needs your permission"_qs)
            prompt = box;
        if (!prompt || !QTest::qWaitForWindowExposed(prompt)) {
          prompt = nullptr;
          return;
        }
        steps.stop();
        promptOnTop = QApplication::activeModalWidget() == prompt;
        picture = ScreenAreaShot(support->frameGeometry().united(prompt->frameGeometry()), u"support"_qs,
                                 u"reboot-prompt-over-support"_qs)
                          .isNull()
                      ? u"no picture"_qs
                      : QString();
        QPointer<QMessageBox> box = prompt;
        ClickThroughServer(PushButtonTitled(prompt, u"Wait For Next Reboot"_qs));
        answered = QTest::qWaitFor([&box] { return box.isNull() || !box->isVisible(); }, 20000);
        if (box) box->close();
        support->reject();
      }
    });
    steps.start(50);
    GetApp()->ShowSupportDialog();
    steps.stop();
    QVERIFY(support && prompt);
    QVERIFY2(promptOnTop, "the prompt is not the modal window over the support dialog");
    QVERIFY(picture.isEmpty());
    QVERIFY2(answered, "the prompt did not take the click");
    QVERIFY(GetApp()->ModelSet().FinalActions().empty());
  }
};

CALVORIX_TEST_CLASS_MAIN(SupportRebootPromptScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("gui-support-reboot-prompt");
  std::filesystem::path folder;
  if (const std::string installed = InstallSuiteForSupport(machine, &folder); !installed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", installed.c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv);
  // As the program opens it (ShowSupportDialog), over the installation.
  CApp::SetSupportDialogHook([](QWidget* parent) {
    CSupportWidget dialog(*GetApp(), kSupportInstallFolder, parent);
    dialog.exec();
  });
  SupportRebootPromptScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SupportRebootPromptScreenTest.moc"
