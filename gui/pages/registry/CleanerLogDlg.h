// CCleanerLogDlg: the registry cleaner's text log, read-only, scrolled to
// the newest pass. The cleaner writes the log; this dialog only reads it.
#pragma once

#include <QDialog>
#include <QTextEdit>

#include <string>

#include "gui/foundation/CleanerLogPath.h"
#include "gui/foundation/Translation.h"

class CCleanerLogDlg : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCleanerLogDlg(QWidget* parent = nullptr);
  // The dialog on a given log file.
  CCleanerLogDlg(const std::u16string& log_path, QWidget* parent);

  QTextEdit* Edit() const { return m_edit; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build(const std::u16string& log_path);
  void ScrollToNewestPass();

  QTextEdit* m_edit = nullptr;
  int m_headerBlock = -1;  // the newest pass header's line, -1 without one
};
