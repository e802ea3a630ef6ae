// The dialog in which the user sets up the erase-traces part of the
// maintenance schedule: "Enabled" or "Disabled (Manual Mode)", which
// browsers and which traces. It hands the chosen task back and stores
// nothing: its settings block works on its own copy of the masks, so that
// Cancel leaves the erase-traces page's choice as it was.
#pragma once

#include <QDialog>
#include <functional>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/ProtectCoreWidget.h"

class QPushButton;
class QRadioButton;

class CEraseTracesOptionsDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kWidth = 760;

  // The dialog edits its own copy: the parts' model gives the browsers
  // offered, nothing is handed on.
  CEraseTracesOptionsDialog(QWidget* parent, const CEraseTracesTask& task, const CProtectCoreParts& parts);
  ~CEraseTracesOptionsDialog() override;

  // The task as shown, also when "Disabled (Manual Mode)" is chosen.
  CEraseTracesTask GetTask() const;

  QRadioButton* EnabledButton() const { return m_enabled; }
  QRadioButton* DisabledButton() const { return m_disabled; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  CProtectCoreWidget* SettingsWidget() const { return m_settings; }

 public slots:
  void OnStateChanged();

 private:
  // Makes the settings block with the browsers offered.
  using MakeSettings = std::function<CProtectCoreWidget*(int available, QWidget* dialog)>;
  CEraseTracesOptionsDialog(QWidget* parent, const CEraseTracesTask& task, int available,
                            const MakeSettings& makeSettings);

  QRadioButton* m_enabled = nullptr;
  QRadioButton* m_disabled = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CProtectCoreWidget* m_settings = nullptr;
};
