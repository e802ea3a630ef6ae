// The dialog display drawn with Qt widgets (see win/dialogdisplay.h): one
// top-level widget per dialog, one child widget per control (a push button,
// a label, a progress bar), each set from the dialog's latest picture.
//
// The help window of the HTML Help control is drawn here too
// (QtHelpWindow.h).
//
// The widgets live on the thread of the process's Qt application object.
// A process without one (the update server, a program of plain windows)
// gets a thread of its own that makes one and runs its loop until the
// process ends. Pictures arrive from the dialogs' threads as queued calls
// to that thread; a dialog's pictures that arrive before the last one was
// drawn give way to the newest. A dialog whose own
// thread is the Qt thread is drawn when that thread returns to Qt's loop.
//
// What the user does goes back as posted messages (BM_CLICK, WM_KEYDOWN,
// WM_SYSCOMMAND), so that the dialog's own thread handles it in its message
// loop as it would a keyboard or a mouse.
#include <xcb/xcb.h>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/QtHelpWindow.h"
#include "win/dialogdisplay.h"

namespace {

using win::ui::DisplayedControl;
using win::ui::DisplayedDialog;
using win::ui::PostToWindowFunction;

// Styles the drawing follows.
constexpr DWORD kButtonTypeMask = 0xF;
constexpr DWORD kStaticAlignMask = 0x3;  // SS_LEFT 0, SS_CENTER 1, SS_RIGHT 2
constexpr DWORD kStaticCenter = 0x1;
constexpr DWORD kStaticRight = 0x2;
constexpr DWORD kStaticNoPrefix = 0x80;
constexpr DWORD kBorder = 0x00800000;  // WS_BORDER

QString TextOf(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A static control's text: "&&" is an ampersand, a single one marks the
// next letter, unless SS_NOPREFIX.
QString StaticText(const DisplayedControl& control) {
  QString text = TextOf(control.text);
  if (control.style & kStaticNoPrefix) return text;
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size())
      ++i;
    else if (text[i] == u'&')
      continue;
    shown += text[i];
  }
  return shown;
}

QFont FontOf(const DisplayedControl& control) {
  QFont font = QApplication::font();
  if (!control.face.empty()) font.setFamily(TextOf(control.face));
  if (control.points > 0) font.setPointSize(control.points);
  return font;
}

// One dialog on the screen.
class CDialogWindow : public QWidget {
 public:
  CDialogWindow(HWND dialog, PostToWindowFunction post) : QWidget(nullptr, Qt::Dialog), m_dialog(dialog), m_post(post) {
    setObjectName(QStringLiteral("dialog"));
  }

  void Apply(const DisplayedDialog& dialog) {
    setWindowTitle(TextOf(dialog.title));
    setEnabled(dialog.enabled);
    const int width = std::max<int>(1, dialog.rect.right - dialog.rect.left);
    const int height = std::max<int>(1, dialog.rect.bottom - dialog.rect.top);
    setFixedSize(width, height);
    move(dialog.rect.left, dialog.rect.top);
    for (const DisplayedControl& control : dialog.controls) ApplyControl(control);
    if (dialog.visible && !isVisible()) {
      show();
      raise();
      activateWindow();
    } else if (!dialog.visible && isVisible()) {
      hide();
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        m_post(m_dialog, WM_KEYDOWN, VK_RETURN, 0);
        return;
      case Qt::Key_Escape:
        m_post(m_dialog, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
      default:
        QWidget::keyPressEvent(event);
    }
  }
  // The close box asks the dialog; it stays until the dialog goes.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    m_post(m_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

 private:
  QWidget* MakeControl(const DisplayedControl& control) {
    const QString kind = TextOf(control.class_name).toLower();
    if (kind == u"button") {
      auto* button = new QPushButton(this);
      button->setAutoDefault(false);
      const HWND window = control.window;
      const PostToWindowFunction post = m_post;
      connect(button, &QPushButton::clicked, button, [post, window] { post(window, BM_CLICK, 0, 0); });
      return button;
    }
    if (kind == u"msctls_progress32") {
      auto* bar = new QProgressBar(this);
      bar->setTextVisible(false);
      return bar;
    }
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    return label;
  }

  void ApplyControl(const DisplayedControl& control) {
    QWidget*& widget = m_controls[control.window];
    if (!widget) {
      widget = MakeControl(control);
      widget->setObjectName(QString::number(control.id));
    }
    widget->setGeometry(control.rect.left, control.rect.top, control.rect.right - control.rect.left,
                        control.rect.bottom - control.rect.top);
    widget->setFont(FontOf(control));
    widget->setEnabled(control.enabled);
    widget->setVisible(control.visible);
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      button->setText(TextOf(control.text));
      button->setDefault((control.style & kButtonTypeMask) == BS_DEFPUSHBUTTON);
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
      // An empty range would make Qt's bar a busy indicator.
      const bool empty = control.range_high <= control.range_low;
      bar->setRange(control.range_low, empty ? control.range_low + 1 : control.range_high);
      bar->setValue(empty ? control.range_low : control.position);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(StaticText(control));
      const DWORD align = control.style & kStaticAlignMask;
      label->setAlignment((align == kStaticCenter  ? Qt::AlignHCenter
                           : align == kStaticRight ? Qt::AlignRight
                                                   : Qt::AlignLeft) |
                          Qt::AlignTop);
      label->setFrameStyle(control.style & kBorder ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    }
  }

  HWND m_dialog;
  PostToWindowFunction m_post;
  std::map<HWND, QWidget*> m_controls;
};

class CQtDialogDisplay : public win::ui::IDialogDisplay {
 public:
  CQtDialogDisplay(QObject* home, PostToWindowFunction post) : m_home(home), m_post(post) {}

  // The latest picture of each dialog waits here until the Qt thread
  // applies it; pictures that come faster than the screen is drawn replace
  // each other instead of queueing up, so the user's clicks and keys,
  // which the Qt thread handles between two pictures, never wait behind a
  // backlog of them.
  void Show(const DisplayedDialog& dialog) override {
    bool scheduled = false;
    {
      std::lock_guard<std::mutex> guard(m_pendingLock);
      scheduled = m_pending.count(dialog.window) != 0;
      m_pending[dialog.window] = dialog;
    }
    if (scheduled) return;
    QMetaObject::invokeMethod(
        m_home,
        [this, window = dialog.window] {
          DisplayedDialog latest;
          {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            const auto it = m_pending.find(window);
            if (it == m_pending.end()) return;  // removed meanwhile
            latest = std::move(it->second);
            m_pending.erase(it);
          }
          CDialogWindow*& shown = m_windows[window];
          if (!shown) shown = new CDialogWindow(window, m_post);
          shown->Apply(latest);
        },
        Qt::QueuedConnection);
  }

  void Remove(HWND dialog) override {
    {
      std::lock_guard<std::mutex> guard(m_pendingLock);
      m_pending.erase(dialog);
    }
    QMetaObject::invokeMethod(
        m_home,
        [this, dialog] {
          auto it = m_windows.find(dialog);
          if (it == m_windows.end()) return;
          delete it->second;
          m_windows.erase(it);
        },
        Qt::QueuedConnection);
  }

  // The file is read here, on the caller's thread, so that the caller
  // knows whether it is a help file; its window is made on the Qt thread,
  // at once when that is the caller's.
  bool ShowHelp(const std::string& file) override {
    auto help = std::make_shared<std::unique_ptr<CCompiledHelp>>(std::make_unique<CCompiledHelp>());
    if (!(*help)->Open(file)) return false;
    auto show = [this, file, help] {
      QPointer<CHelpWindow>& window = m_help[file];
      if (!window) window = new CHelpWindow(std::move(*help));
      window->show();
      window->raise();
      window->activateWindow();
    };
    if (QThread::currentThread() == m_home->thread())
      show();
    else
      QMetaObject::invokeMethod(m_home, show, Qt::QueuedConnection);
    return true;
  }

  // On the Qt thread, before its application object goes.
  void Close() {
    for (auto& [dialog, window] : m_windows) delete window;
    m_windows.clear();
    for (auto& [file, window] : m_help) delete window;
    m_help.clear();
  }

 private:
  QPointer<QObject> m_home;
  PostToWindowFunction m_post;
  std::map<HWND, CDialogWindow*> m_windows;             // the Qt thread's alone
  std::map<std::string, QPointer<CHelpWindow>> m_help;  // by file, the Qt thread's alone
  std::mutex m_pendingLock;
  std::map<HWND, DisplayedDialog> m_pending;
};

// The display's own Qt thread, for a process without an application
// object: ended, and its widgets and application object destroyed on it,
// when the process exits.
struct COwnQtThread {
  std::thread thread;
  QApplication* application = nullptr;
  CQtDialogDisplay* display = nullptr;
};

COwnQtThread& OwnThread() {
  static COwnQtThread* own = new COwnQtThread();
  return *own;
}

void EndOwnThread() {
  COwnQtThread& own = OwnThread();
  if (!own.thread.joinable()) return;
  QMetaObject::invokeMethod(
      own.application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  own.thread.join();
}

// Qt ends the process when its platform cannot start: an X display that
// does not answer (a stale DISPLAY) leaves the dialogs undrawn instead. A
// platform named in QT_QPA_PLATFORM is taken as it is.
bool DisplayAnswers() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return true;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

CQtDialogDisplay* StartOwnThread(PostToWindowFunction post) {
  if (!DisplayAnswers()) return nullptr;
  COwnQtThread& own = OwnThread();
  std::promise<CQtDialogDisplay*> ready;
  std::future<CQtDialogDisplay*> made = ready.get_future();
  own.thread = std::thread([&own, &ready, post] {
    static int argc = 1;
    static char name[] = "dialogs";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QObject home;
    CQtDialogDisplay* display = new CQtDialogDisplay(&home, post);
    own.application = &application;
    own.display = display;
    ready.set_value(display);
    QApplication::exec();
    display->Close();
  });
  CQtDialogDisplay* display = made.get();
  std::atexit(&EndOwnThread);
  return display;
}

}  // namespace

extern "C" CALVORIX_EXPORT win::ui::IDialogDisplay* MakeDialogDisplay(PostToWindowFunction post) {
  if (!post) return nullptr;
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // The process's own application object draws on its thread; one
    // without widgets draws nothing.
    if (!qobject_cast<QApplication*>(application)) return nullptr;
    auto* home = new QObject();
    home->moveToThread(application->thread());
    return new CQtDialogDisplay(home, post);
  }
  return StartOwnThread(post);
}
