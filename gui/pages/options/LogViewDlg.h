// CLogViewDlg: the suite's own log as the agent keeps it in the local
// database, one page of at most 600 entries of a date window at a time.
// A multi-line entry shows its first line and expands on a click; the page
// can be saved as text, printed as an HTML table and the whole log
// emptied. A second tab shows the registry cleaner's report and empties it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/clients/AgentHistory.h"

class CAccLabel;
class CNq2AgentInterface;
class CStyledTabWidget;
class QDateTimeEdit;
class QFont;
class QPrinter;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;

using CLogRecord = AgentLogEntry;

// The largest width and the largest height of the texts wrapped into
// `bounds`; 0 x 0 for no text.
QSize MeasureWrappedTexts(const QStringList& texts, const QFont& font, const QRect& bounds);
// The table as one HTML table, header row first, every row hidden or not;
// every text is escaped, so a cell shows what it holds.
std::u16string TableWidgetToHtml(const QTableWidget& table);

class CLogViewDlg : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 600;

  CLogViewDlg(CNq2AgentInterface* agent, QWidget* parent);
  ~CLogViewDlg() override;

  // The page as text: before each row an empty line (CR LF CR LF), then
  // each cell followed by a TAB.
  QString LogText() const;
  // Writes LogText to `path` as UTF-8 with a byte-order mark, so that any
  // text of the log survives; false when the file cannot be written.
  bool SaveLogTo(const QString& path) const;
  // The whole document that PrintLog prints.
  QString PrintHtml() const;
  // Prints the page's document on `printer`.
  void PrintTo(QPrinter& printer) const;
  // The name SaveLog writes: ".log" appended unless it ends so (any case).
  static QString WithLogExtension(const QString& name);

  QTableWidget* Table() const { return m_table; }
  CAccLabel* ResultsLabel() const { return m_resultsLabel; }
  QDateTimeEdit* FromEdit() const { return m_fromEdit; }
  QDateTimeEdit* ToEdit() const { return m_toEdit; }
  QTextEdit* ReportView() const { return m_reportView; }
  CStyledTabWidget* Tabs() const { return m_tabs; }
  int First() const { return m_first; }
  int Last() const { return m_last; }
  int Total() const { return m_total; }

 public slots:
  void ReLoadInfo();
  void PageUp();
  void PageDown();
  void ReQuery();
  void ClearRegistryLog();
  void ClearLog();
  void SaveLog();
  void PrintLog();
  void OnLogViewItemClick(QTableWidgetItem* item);

 private:
  void CreateControls();
  QWidget* CreateGeneralTab();
  QWidget* CreateRegistryTab();
  void AddRecordRows(const CLogRecord& record);
  void FitColumnWidths();
  bool AskToClear();
  void WarnLogError();

  CNq2AgentInterface* m_agent;
  std::vector<CLogRecord> m_records;
  QTableWidget* m_table = nullptr;
  QTextEdit* m_reportView = nullptr;
  CStyledTabWidget* m_tabs = nullptr;
  QIcon m_plusIcon;
  QIcon m_minusIcon;
  QDateTimeEdit* m_fromEdit = nullptr;
  QDateTimeEdit* m_toEdit = nullptr;
  QPushButton* m_nextButton = nullptr;
  QPushButton* m_previousButton = nullptr;
  QPushButton* m_requeryButton = nullptr;
  CAccLabel* m_resultsLabel = nullptr;
  int m_first = 1;
  int m_last = 0;
  int m_total = 0;
};
