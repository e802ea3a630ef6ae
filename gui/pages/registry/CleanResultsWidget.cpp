// The registry cleaner's result page (CleanResultsWidget.h).
#include "gui/pages/registry/CleanResultsWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/HealthRating.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelSet.h"
#include "gui/core/RegistryArea.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/ElidedCellToolTips.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/pages/registry/CleanRegistryAdviceSortFilterModel.h"
#include "gui/pages/registry/CleanResultsDetailsDialog.h"
#include "gui/pages/registry/CleanerLogDlg.h"

namespace {

// Builds the page once and then lets the last run's summary decide which parts show. A refresh
// takes the summary from the registry model, and its kind sets the texts, the details and log
// buttons and whether findings can be ticked. The table shows the findings through a sort proxy,
// while counts and ticks are read from and written to the source model. Changes there lead back to
// one method that updates the selection line and buttons and tells the controller whether a clean
// is possible. The header layout is loaded during construction and saved on destruction.
constexpr int kPathColumnWidth = 500;
constexpr int kCleanMinimumWidth = 80;
constexpr int kStatusSpacing = 40;
// Group and key locate the saved header layout, so renaming either one loses the layouts users
// already have.
const char* const kCleanResultsHeaderGroup = "Table Headers";
const char* const kCleanResultsHeaderKey = "Clean Results";

}  // namespace

CCleanResultsWidget::CCleanResultsWidget(IRegistryController& registry, const CModelSet& models, QSettings& settings,
                                         bool compact, QWidget* parent, Qt::WindowFlags flags)
    : CProcessResultsWidget(false, parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_registry(registry),
      m_models(models),
      m_settings(settings),
      m_compact(compact) {
  m_heading = new CAccLabel(this);
  m_table = new QTableView(this);
  m_table->setTabKeyNavigation(false);
  m_table->setAccessibleName(TranslatedQString(*this, "Registry Errors"));
  InstallElidedCellToolTips(m_table);
  m_proxy = new CCleanRegistryAdviceSortFilterModel(this);
  // Without a registry model the proxy gets no source and the table stays empty. The page still
  // works, as the other users of Findings() check for null too.
  if (CCleanRegistryAdviceModel* findings = Findings()) {
    m_proxy->setSourceModel(findings);
    connect(findings, &QAbstractItemModel::dataChanged, this, &CCleanResultsWidget::UpdateButtonsAndStatus);
    // A new advice or Select All resets the model; the counts follow it.
    connect(findings, &QAbstractItemModel::modelReset, this, &CCleanResultsWidget::UpdateButtonsAndStatus);
  }
  m_table->setModel(m_proxy);
  QHeaderView* header = m_table->horizontalHeader();
  header->setStretchLastSection(true);
  header->setSortIndicatorShown(true);
  header->setHighlightSections(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->verticalHeader()->hide();
  m_table->setShowGrid(false);
  m_table->setWordWrap(false);
  // Enabling sorting sorts at once by the header's current indicator, so the indicator is put on
  // the path column, ascending, beforehand.
  m_table->sortByColumn(CCleanRegistryAdviceModel::ColumnPath, Qt::AscendingOrder);
  m_table->setSortingEnabled(true);
  m_table->setColumnWidth(CCleanRegistryAdviceModel::ColumnPath, kPathColumnWidth);

  m_selectAll = new QPushButton(Text("Select All"), this);
  m_unselectAll = new QPushButton(Text("Unselect All"), this);
  // Uses the table's accessible name, which therefore has to be set before this loop.
  for (QPushButton* button : {m_selectAll, m_unselectAll}) NameByItsSubject(button, m_table->accessibleName());
  m_selectAll->setEnabled(false);
  m_unselectAll->setEnabled(false);
  connect(m_selectAll, &QPushButton::clicked, this, &CCleanResultsWidget::PressSelectAll);
  connect(m_unselectAll, &QPushButton::clicked, this, &CCleanResultsWidget::PressUnselectAll);
  m_statusLine = new CAccLabel(Text("TidySweep Registry Status: <b>POOR</b>"), this);
  m_selectedLine = new CAccLabel(Text("Selected: %1").arg(0), this);
  m_clean = new QPushButton(Text("Clean"), this);
  m_clean->setMinimumWidth(kCleanMinimumWidth);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_heading);
  auto* resultRow = new QHBoxLayout;
  resultRow->addWidget(ImageLabel());
  resultRow->addWidget(TextLabel());
  resultRow->addStretch();
  resultRow->addWidget(MoreResultsButton());
  resultRow->addWidget(ViewLogButton());
  layout->addLayout(resultRow);
  layout->addWidget(m_table);
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(m_selectAll);
  bottomRow->addWidget(m_unselectAll);
  bottomRow->addSpacing(kStatusSpacing);
  bottomRow->addWidget(m_statusLine);
  bottomRow->addWidget(m_selectedLine);
  bottomRow->addStretch();
  bottomRow->addWidget(m_clean);
  layout->addLayout(bottomRow);

  // An explicit hide keeps these widgets out of sight when the page itself is shown. SetSummary()
  // brings back those that suit the run.
  for (QWidget* hidden :
       {static_cast<QWidget*>(m_heading), static_cast<QWidget*>(ImageLabel()), static_cast<QWidget*>(TextLabel()),
        static_cast<QWidget*>(MoreResultsButton()), static_cast<QWidget*>(ViewLogButton())})
    hidden->hide();
  // SetSummary() also checks m_compact before it shows the selection controls, and nothing in this
  // class shows the Clean button again.
  if (m_compact)
    for (QWidget* hidden : {static_cast<QWidget*>(m_selectedLine), static_cast<QWidget*>(m_selectAll),
                            static_cast<QWidget*>(m_unselectAll), static_cast<QWidget*>(m_clean)})
      hidden->hide();

  connect(this, &CProcessResultsWidget::MoreResults, this, &CCleanResultsWidget::OnDetails);
  connect(this, &CProcessResultsWidget::ViewLog, this, &CCleanResultsWidget::OnLog);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));

  UpdateStatus();
  // Comes after the default sort column and widths, so that a saved layout overrides them. With
  // nothing saved, the defaults stay.
  LoadSettings();
  connect(m_clean, &QPushButton::clicked, this, &CCleanResultsWidget::OnDoClean);
  UpdateButtonsAndStatus();
}

// The table is still alive here, since child widgets go in the base class's destructor. The
// settings object is held by reference and must outlive the page.
CCleanResultsWidget::~CCleanResultsWidget() { SaveSettings(); }

QString CCleanResultsWidget::Text(const char* source) const {
  return QString::fromStdU16String(TranslateString(*this, source));
}

// Looks the model up afresh on each call and returns null when there is no registry model, so
// callers test the result.
CCleanRegistryAdviceModel* CCleanResultsWidget::Findings() const {
  CModelCleanRegistry* model = m_models.CleanRegistry();
  return model ? model->AdviceModel() : nullptr;
}

// Fits the row heights on the first showing only. Later changes of content are fitted by
// RefreshResults().
void CCleanResultsWidget::showEvent(QShowEvent* event) {
  if (!m_rowsResized) {
    m_rowsResized = true;
    m_table->resizeRowsToContents();
  }
  CProcessResultsWidget::showEvent(event);
}

// The base result is emptied first, because SetSummary() then writes its own icon and text.
// Without an advice tree the stored summary stays as it was, but the status line is still updated.
void CCleanResultsWidget::RefreshResults() {
  SetResult(QString(), QString());
  const CModelCleanRegistry* model = m_models.CleanRegistry();
  if (model && model->AdviceTree()) {
    SetSummary(*model->AdviceTree());
    m_table->resizeRowsToContents();
  }
  UpdateStatus();
}

// Keeps a copy of the summary for the details dialog, then switches the page to its kind. Ticking
// is allowed for a scan alone: after a clean, a roll-back or a stop there is nothing to choose.
void CCleanResultsWidget::SetSummary(const CCleanRunSummary& summary) {
  m_summary = summary;
  SetImage(m_summary.Total().icon);
  const int count = m_summary.Total().count;
  const QString details = Text("Details...");
  const QString log = Text("View log...");
  bool checkable = false;
  switch (m_summary.Total().kind) {
    case CleanSummaryScan:
    case CleanSummaryClean: {
      const bool scan = m_summary.Total().kind == CleanSummaryScan;
      checkable = scan;
      m_heading->setText(scan ? Text("Registry scan results summary:") : Text("Registry cleaner run summary:"));
      m_heading->show();
      // A scan with 0 errors reads "Your registry is clean." and turns both buttons off. With 12
      // it reads "Errors found : 12" and turns them on.
      if (count == 0)
        TextLabel()->setText(scan ? Text("Your registry is clean.") : Text("No errors found"));
      else
        TextLabel()->setText(
            (scan ? Text("Errors found : %1") : Text("Registry errors found and cleaned : %1")).arg(count));
      TextLabel()->show();
      MoreResultsButton()->setEnabled(count >= 1);
      ViewLogButton()->setEnabled(count >= 1);
      SetMoreResultsButton(count >= 1, details);
      SetViewLogButton(count >= 1, log);
      break;
    }
    // A roll-back has no error counts to detail, so that button goes off while the log stays open
    // to the user.
    case CleanSummaryRolledBack:
      m_heading->hide();
      TextLabel()->setText(Text("Changes made by the last registry clean pass were rolled back."));
      TextLabel()->show();
      MoreResultsButton()->setEnabled(false);
      SetMoreResultsButton(false, details);
      ViewLogButton()->setEnabled(true);
      SetViewLogButton(true, log);
      break;
    case CleanSummaryStopped:
      m_heading->hide();
      TextLabel()->setText(Text("The registry clean operation was stopped."));
      TextLabel()->show();
      MoreResultsButton()->setEnabled(false);
      SetMoreResultsButton(false, details);
      break;
    default:
      m_heading->hide();
      TextLabel()->hide();
      ImageLabel()->hide();
      MoreResultsButton()->setEnabled(false);
      SetMoreResultsButton(false, QString());
      break;
  }
  // Must precede UpdateButtonsAndStatus() below, which reads the checkable state back to decide on
  // the Clean button.
  if (CCleanRegistryAdviceModel* findings = Findings()) findings->SetCheckable(checkable);
  const bool selection = !m_compact && m_summary.Total().kind == CleanSummaryScan;
  m_selectedLine->setVisible(selection);
  m_selectAll->setVisible(selection);
  m_unselectAll->setVisible(selection);
  UpdateButtonsAndStatus();
}

// Without a home model the rating falls back to HealthUndefined, so the line still gets a text.
void CCleanResultsWidget::UpdateStatus() {
  const CModelHome* home = m_models.Home();
  const int health = home ? home->StatusText(CModelCommon::PaneRegistry).health : HealthUndefined;
  m_statusLine->setText(Text("TidySweep Registry Status: <b>%1</b>").arg(HealthStatusText(health)));
}

// Brings the selection line, the three buttons and the controller in step with the findings. With
// 4 of 10 ticked, both selection buttons are on; with 10 of 10 Select All goes off, and with 0
// Unselect All and Clean go off. A missing model or a negative count is taken as 0.
void CCleanResultsWidget::UpdateButtonsAndStatus() {
  const CCleanRegistryAdviceModel* findings = Findings();
  const int checked = findings ? std::max(0, findings->CheckedCount()) : 0;
  const int rows = findings ? std::max(0, findings->rowCount()) : 0;
  m_selectedLine->setText(Text("Selected: %1").arg(checked));
  m_selectAll->setEnabled(rows > 0 && checked < rows);
  m_unselectAll->setEnabled(rows > 0 && checked > 0);
  // Ticks alone are not enough: findings that are not checkable cannot be cleaned. The controller
  // and the button get the same value, so other ways to start the fix can follow this one.
  const bool can_clean = findings && findings->IsCheckable() && checked > 0;
  m_registry.EnableRegistryFix(can_clean);
  m_clean->setEnabled(can_clean);
}

// Updates the buttons directly as well as through the model's signals, so they are right whichever
// signal CheckAll() sends.
void CCleanResultsWidget::PressSelectAll() {
  if (CCleanRegistryAdviceModel* findings = Findings()) findings->CheckAll();
  UpdateButtonsAndStatus();
}

void CCleanResultsWidget::PressUnselectAll() {
  if (CCleanRegistryAdviceModel* findings = Findings()) findings->UncheckAll();
  UpdateButtonsAndStatus();
}

// The page passes no list of findings; it just asks the controller to start the fix.
void CCleanResultsWidget::OnDoClean() { m_registry.FixRegistryAdvice(); }

// The dialog copies the summary, so a refresh that arrives while it is open does not change what
// it shows.
void CCleanResultsWidget::OnDetails() {
  CCleanResultsDetailsDialog dialog(m_summary, this);
  dialog.exec();
}

// A new dialog is made for each click and reads the log while being built, so it shows the file as
// it is then.
void CCleanResultsWidget::OnLog() {
  CCleanerLogDlg dialog;
  dialog.setModal(true);
  dialog.exec();
}

// The settings object is shared, so each beginGroup() needs its endGroup(), or later keys would
// land inside this group.
void CCleanResultsWidget::LoadSettings() {
  m_settings.beginGroup(kCleanResultsHeaderGroup);
  const QVariant state = m_settings.value(kCleanResultsHeaderKey);
  m_settings.endGroup();
  if (state.isValid()) m_table->horizontalHeader()->restoreState(state.toByteArray());
}

void CCleanResultsWidget::SaveSettings() {
  m_settings.beginGroup(kCleanResultsHeaderGroup);
  m_settings.setValue(kCleanResultsHeaderKey, m_table->horizontalHeader()->saveState());
  m_settings.endGroup();
}
