// The support dialog: the self-diagnostics page above the
// technical-assistance page. Every opening starts with an empty support
// log, which the self-diagnostics page fills and saves.
#pragma once

#include <QDialog>

#include "common/translation/Translatable.h"

class CContactOstrelWidget;
class IController;
class QWidget;
class CSelfDiagnosticsWidget;
class QPushButton;

class CSupportWidget : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // `controller` takes the request to restart the computer after a repair.
  explicit CSupportWidget(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  // The same over the installation in `program_folder`.
  CSupportWidget(IController& controller, std::u16string program_folder, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = {});

  CSelfDiagnosticsWidget* SelfDiagnostics() const { return m_selfDiagnostics; }
  const QString& SupportLog() const { return m_log; }

 private:
  void Build();

  QPushButton* m_close = nullptr;
  CSelfDiagnosticsWidget* m_selfDiagnostics = nullptr;
  CContactOstrelWidget* m_contact = nullptr;
  QString m_log;
};

// Shows the support dialog modally over `parent` and destroys it when it
// closes: what the application object's "Support" opens
// (CApp::SetSupportDialogHook).
void ShowSupportDialog(IController& controller, QWidget* parent);
