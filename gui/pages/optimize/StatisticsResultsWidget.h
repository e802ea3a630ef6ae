// The result widgets of the optimise pane's "Statistics" tab, one per kind
// of statistics record: an analysis, an online pass, a boot-time pass over
// the system files, a defragmentation of selected files, and two notices
// for runs that did not take place. Each copies what it shows out of the
// record when it is made and never changes afterwards; the tab replaces
// the whole widget when the figures change.
//
// The data widgets are laid out in three bands: a summary grid (start,
// end, CPU time and one count, two items per row), one or two before/after
// tables, and under an analysis or online pass either a line rating the
// drive or the advice for the next pass with a "Start" button.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <list>
#include <string>

#include "common/translation/Translatable.h"
#include "gui/clients/DefragStatisticsData.h"

class QGridLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;
class CAccLabel;
class CBeforeAfterTable;
class IOptimizeController;

// The icon in front of a summary caption.
enum StatisticsIconKind : int {
  StatisticsIconNone = 0,
  StatisticsIconInfo = 1,
  StatisticsIconWarning = 2,
  StatisticsIconError = 3,
  StatisticsIconExcellent = 4,
  StatisticsIconGood = 5,
  StatisticsIconPoor = 6,
};

class CStatisticsResultsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CStatisticsResultsWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Assembles the bands once; later calls do nothing.
  virtual void BuildLayout();
  // "Started" and "Finished" in rows 0 and 1 of the summary grid.
  virtual void AddRunTimes();
  virtual void BuildSummary() {}
  virtual void BuildDetails() {}

  // Copies start, end and CPU time from the record.
  void SetTimes(const CDefragStatisticsData::CBase& record);

  // Places an icon label (unless kind 0), the caption and the value in
  // `grid` (null: the summary grid) at `row` (-1: the next summary row);
  // returns the grown next-summary-row counter.
  int AddRow(int row, int column, StatisticsIconKind icon, const QString& caption, const QString& value,
             QGridLayout* grid = nullptr, int captionSpan = 1, int valueSpan = 1, Qt::Alignment captionAlignment = {},
             Qt::Alignment valueAlignment = {});
  // `time` a UTC OLE date, shown in local time; empty text for no date.
  void AddDateRow(double time, const QString& caption, int column, int row = -1, QGridLayout* grid = nullptr);
  // ": hh:mm:ss" of `milliseconds`, the hours not limited.
  void AddDurationRow(double milliseconds, const QString& caption, int column, int row = -1,
                      QGridLayout* grid = nullptr);
  void AddCountRow(uint32_t count, const QString& caption, int column, int row = -1, QGridLayout* grid = nullptr,
                   int captionSpan = 1, int valueSpan = 1, Qt::Alignment captionAlignment = {},
                   Qt::Alignment valueAlignment = {});
  // The line rating the drive (ratings 2, 3 and 4), under the tables.
  void AddRatingLine(int rating);

  // The texts of the date and duration rows, as shown after the caption.
  static QString DateText(double utcTime);
  static QString DurationText(double milliseconds);

  QGridLayout* SummaryGrid() const { return m_summary; }
  double StartTime() const { return m_startTime; }
  double EndTime() const { return m_endTime; }
  double CpuTime() const { return m_cpuTime; }

 protected:
  QString Tr(const char* source) const;
  // The translated caption with its "%1" filled by `indent`.
  QString Caption(const char* source, const std::u16string& indent) const;
  CAccLabel* IconLabel(StatisticsIconKind icon);
  void NewSummaryGrid();
  void NewDetailsBox();
  // The rows of the system areas present on the drive: metadata and MFT on
  // NTFS, the page file and (when asked) the boot files when they have a size.
  void AddSystemAreaRows(CBeforeAfterTable* table, const CDefragStatisticsData::CSystemAreas& areas,
                         const std::u16string& indent, bool bootFiles);
  // The next-step advice for `pass`, in a row (analysis) or a grid (online).
  void AddNextStep(int32_t pass, bool gridForm);

  QGridLayout* m_summary = nullptr;
  QVBoxLayout* m_outer = nullptr;
  QVBoxLayout* m_details = nullptr;
  int m_nextSummaryRow = 0;
  double m_startTime = 0;
  double m_endTime = 0;
  double m_cpuTime = 0;
  bool m_addStretch = false;
  bool m_ntfs = true;
};

class CStatisticsAnalyzeWidget : public CStatisticsResultsWidget {
  Q_OBJECT

 public:
  // `optimize` starts the pass the advice names.
  explicit CStatisticsAnalyzeWidget(IOptimizeController& optimize, QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = {});
  static CStatisticsAnalyzeWidget* Create(IOptimizeController& optimize, const CDefragStatisticsData::CAnalyze& record,
                                          QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetData(const CDefragStatisticsData::CAnalyze& record);
  void BuildSummary() override;
  void BuildDetails() override;

 public slots:
  void OnStartSystemFiles();
  void OnStartDefragOnly();
  void OnStartStratify();

 private:
  IOptimizeController& m_optimize;
  std::u16string m_indent = u"  ";
  CDefragStatisticsData::CAnalyze m_data;
};

class CStatisticsOnlineWidget : public CStatisticsResultsWidget {
  Q_OBJECT

 public:
  // `optimize` starts the pass the advice names.
  explicit CStatisticsOnlineWidget(IOptimizeController& optimize, QWidget* parent = nullptr,
                                   Qt::WindowFlags flags = {});
  static CStatisticsOnlineWidget* Create(IOptimizeController& optimize, const CDefragStatisticsData::COnline& record,
                                         QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetData(const CDefragStatisticsData::COnline& record);
  void BuildSummary() override;
  void BuildDetails() override;

 public slots:
  void OnStartSystemFiles();
  void OnStartDefragOnly();
  void OnStartStratify();

 private:
  IOptimizeController& m_optimize;
  std::u16string m_indent = u"  ";
  CDefragStatisticsData::COnline m_data;
};

class CStatisticsOfflineWidget : public CStatisticsResultsWidget {
 public:
  explicit CStatisticsOfflineWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  static CStatisticsOfflineWidget* Create(const CDefragStatisticsData::COffline& record, QWidget* parent = nullptr,
                                          Qt::WindowFlags flags = {});

  // Copies the counts and turns the fragment counts into excess fragments
  // (fragments beyond one per file, never below 0).
  void SetData(const CDefragStatisticsData::COffline& record);
  void BuildSummary() override;
  void BuildDetails() override;

 private:
  struct Counts {
    int32_t files = 0;
    int32_t excessBefore = 0;
    int32_t excessAfter = 0;
  };
  int32_t m_systemFilesDefragmented = 0;
  Counts m_mft, m_metadata, m_nonResident, m_directories;
};

class CStatisticsSelectedFilesWidget : public CStatisticsResultsWidget {
 public:
  explicit CStatisticsSelectedFilesWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  static CStatisticsSelectedFilesWidget* Create(const CDefragStatisticsData::CSelectedFiles& record,
                                                QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetData(const CDefragStatisticsData::CSelectedFiles& record);
  void BuildSummary() override;
  void BuildDetails() override;

 private:
  std::list<CSelectedFileEntry> m_files;
};

// A run that did not take place: a fixed message, nothing of the record.
class CStatisticsFTNotExceededWidget : public CStatisticsResultsWidget {
 public:
  explicit CStatisticsFTNotExceededWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  static CStatisticsFTNotExceededWidget* Create(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  CAccLabel* MessageLabel() const { return m_message; }

 private:
  CAccLabel* m_message = nullptr;
};

class CStatisticsInsufficientFreeSpaceWidget : public CStatisticsResultsWidget {
 public:
  explicit CStatisticsInsufficientFreeSpaceWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  static CStatisticsInsufficientFreeSpaceWidget* Create(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  CAccLabel* MessageLabel() const { return m_message; }

 private:
  CAccLabel* m_message = nullptr;
};
