// The self-diagnostics page of the support dialog: scans the suite's
// installation, lists the problems found, repairs the ones the user leaves
// checked and saves the support log as a text file.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"

class CAccLabel;
class CClickHereWidget;
class CGradientBanner;
class CSupportEngineModel;
class IController;
class QListView;
class QPushButton;

class CSelfDiagnosticsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `controller` takes the request to restart the computer after a repair.
  CSelfDiagnosticsWidget(IController& controller, QString* log, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  // The same over the installation in `program_folder`.
  CSelfDiagnosticsWidget(IController& controller, QString* log, std::u16string program_folder,
                         QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  CSupportEngineModel* Model() const { return m_model; }

 public slots:
  void StartFoundProblem();
  void FixProblem();
  void SaveToFile();
  void OnProblemsFound(int count);
  void OnRepairsFailed(const QStringList& names, const QString& log);

 private:
  void Build();
  QString T(const char* source) const;

  CSupportEngineModel* m_model;
  CGradientBanner* m_banner = nullptr;
  CAccLabel* m_description = nullptr;
  CAccLabel* m_count = nullptr;
  CClickHereWidget* m_learnMore = nullptr;
  QPushButton* m_start = nullptr;
  QPushButton* m_fix = nullptr;
  QPushButton* m_save = nullptr;
  QListView* m_list = nullptr;
  QString* m_log;
};
