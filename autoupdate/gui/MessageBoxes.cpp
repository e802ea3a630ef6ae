// The update program's boxes (see MessageBoxes.h).
#include "autoupdate/gui/MessageBoxes.h"

#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
ProgramBoxHook g_hook;
std::atomic<bool> g_seen{true};
}  // namespace

void SetProgramSeen(bool seen) { g_seen = seen; }

bool ProgramSeen() { return g_seen; }

void SetProgramBoxHook(ProgramBoxHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_hook = std::move(hook);
}

void ShowProgramBox(EBoxKind kind, QWidget* parent, const QString& caption, const QString& text) {
  ProgramBoxHook hook;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    hook = g_hook;
  }
  if (hook) {
    hook(kind, caption, text);
    return;
  }
  if (!g_seen) return;
  // A box over a window not on the screen would be centred on where that
  // window would be (the screen's corner): without it, on the screen.
  if (parent && !parent->isVisible()) parent = nullptr;
  if (kind == EBoxKind::kWarning)
    QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
  else
    QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}
