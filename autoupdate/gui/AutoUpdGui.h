// MyAutoUpdGui: the update program's one window (software name, progress
// bar with its Cancel button, the status text) and CMyDownloadDialog, the
// offer. The window stays hidden until the worker asks for it and follows
// the worker's signals; the skin (grey or blue) gives the style sheet of
// the whole program and the bar's images.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QWidget>

#include "common/translation/Translatable.h"
#include "win/types.h"

class CAccLabel;
class CProgressBarExWidgetBase;
class MyUpdateOptions;
class QPushButton;
class QTextEdit;

class CMyDownloadDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CMyDownloadDialog(QWidget* parent = nullptr);
  bool Answer() const { return m_answer; }
  void SetText(const QString& text);

 public slots:
  void OnInstall();

 private:
  bool m_answer = false;
  CAccLabel* m_description;
};

class MyAutoUpdGui : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit MyAutoUpdGui(bool grey_skin);
  void ConnectWorker(MyUpdateOptions& options);
  // The skin's window background.
  QColor Background() const;

  CProgressBarExWidgetBase* ProgressBar() const { return m_progress; }
  QPushButton* CancelButton() const { return m_cancel; }
  QTextEdit* StatusText() const { return m_status; }

 signals:
  void DownloadAnswer(bool install);

 public slots:
  void Failure(const QString& text);
  void Status(const QString& text);
  void Progress(int percent);
  void ShowUpdateDlg();
  void SetSoftwareName(const QString& name);
  void CloseUpdateDlg();
  void NothingNew(const QString& text);
  void DownloadQuestion(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetSkin();
  QString SkinFolder() const;

  bool m_greySkin;
  bool m_scheduledRun = false;
  CAccLabel* m_softwareName;
  CProgressBarExWidgetBase* m_progress;
  QPushButton* m_cancel;
  CAccLabel* m_caption;
  QTextEdit* m_status;
};

// The string form of the running account's user SID (the thread's token,
// else the process's): 0, or the Win32 error of the step that failed.
DWORD GetTokenUserSidString(QString* sid);

// The exit code a failed run ends the program with.
inline constexpr int kFailedRunExitCode = 1;
