// The erase-traces result page (see BrowserResultsWidget.h).
#include "gui/pages/privacy/BrowserResultsWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/AdviceTableModels.h"
#include "gui/core/HealthRating.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/pages/privacy/BrowserResultsModel.h"

namespace {

// Shows two models in one table: the advice model held by the shared trace model, and a results
// model the page creates. ShowAdvice and ShowResults each fetch from the controller, fill their
// model and then put it in the table; a failed fetch leaves the page as it was. Changes to the
// advice arrive through dataChanged at RecountAdviceTraces, which sets the counters, the buttons
// and the controller's erase action. DoErase sends the controller a request built by the advice
// model. The header layout is restored at the end of construction and saved on destruction.
constexpr int kTracesColumnWidth = 500;
constexpr int kBrowserResultsButtonWidth = 100;
constexpr int kCounterSpacing = 5;
const char* const kBrowserResultsHeaderGroup = "Table Headers";
const char* const kBrowserResultsHeaderKey = "Browser Results";

}  // namespace

CBrowserResultsWidget::CBrowserResultsWidget(ITracesController& traces, const CModelSet& models, QSettings& settings,
                                             bool status_only, QWidget* parent, Qt::WindowFlags flags)
    : CProcessResultsWidget(false, parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_traces(traces),
      m_models(models),
      m_settings(settings),
      m_statusOnly(status_only) {
  // These four come with the base class; the page lays out widgets of its own instead.
  for (QWidget* unused : {static_cast<QWidget*>(ImageLabel()), static_cast<QWidget*>(TextLabel()),
                          static_cast<QWidget*>(MoreResultsButton()), static_cast<QWidget*>(ViewLogButton())})
    unused->hide();
  m_table = new CResizingTableView(this);
  m_table->setAccessibleName(Tr("Traces"));
  m_container = new QWidget(this);
  m_resultsModel = new CBrowserResultsModel(this);
  // Without a trace model Advice() is null, and the table starts with no model.
  m_table->setModel(Advice());
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->horizontalHeader()->setHighlightSections(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setWordWrap(false);
  m_table->setColumnWidth(0, kTracesColumnWidth);
  // The browser and user columns widen to their names as traces are found.
  KeepColumnsFitted(m_table);
  m_statusLine = new CAccLabel(this);

  auto* bottom = new QHBoxLayout;
  // In the status-only form the counters and the buttons are never created and their pointers stay
  // null, so code that touches them must test m_statusOnly first.
  if (m_statusOnly) {
    bottom->addWidget(m_statusLine);
  } else {
    m_total = new CAccLabel(Tr("Total Traces: %1").arg(0), this);
    m_selectAll = new QPushButton(Tr("Select All"), this);
    m_unselectAll = new QPushButton(Tr("Unselect All"), this);
    for (QPushButton* button : {m_selectAll, m_unselectAll}) NameByItsSubject(button, m_table->accessibleName());
    m_selected = new CAccLabel(Tr("Selected: %1").arg(0), this);
    m_erase = new QPushButton(Tr("Erase Traces"), this);
    for (QPushButton* button : {m_selectAll, m_unselectAll, m_erase})
      button->setMinimumWidth(kBrowserResultsButtonWidth);
    bottom->addWidget(m_selectAll);
    bottom->addWidget(m_unselectAll);
    bottom->addWidget(m_statusLine);
    bottom->addSpacing(kCounterSpacing);
    bottom->addStretch(0);
    bottom->addWidget(m_total);
    bottom->addSpacing(kCounterSpacing);
    bottom->addStretch(0);
    bottom->addWidget(m_selected);
    bottom->addStretch(1);
    bottom->addWidget(m_erase);
  }
  m_limitedNote = new CAccLabel(
      Tr("Only your own traces are listed. The traces of other users are listed and erased for administrators only."),
      this);
  m_limitedNote->setWordWrap(true);
  auto* inner = new QVBoxLayout(m_container);
  inner->addWidget(m_limitedNote);
  inner->addWidget(m_table);
  inner->addLayout(bottom);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_container);

  if (!m_statusOnly) {
    connect(m_selectAll, &QPushButton::clicked, this, &CBrowserResultsWidget::SelectAll);
    connect(m_unselectAll, &QPushButton::clicked, this, &CBrowserResultsWidget::UnselectAll);
    connect(m_erase, &QPushButton::clicked, this, &CBrowserResultsWidget::DoErase);
  }
  if (CBrowserAdviceModel* advice = Advice())
    connect(advice, &QAbstractItemModel::dataChanged, this, &CBrowserResultsWidget::RecountAdviceTraces);
  connect(m_resultsModel, &QAbstractItemModel::dataChanged, this, &CBrowserResultsWidget::RecountResultTraces);
  // Nothing has been counted yet; RecountAdviceTraces turns the buttons on once there are traces.
  EnableButtons(false);
  UpdateStatusText();
  SetLimitedToOwnTraces(!IsUserAdmin());
  // The saved header state is applied last, over the default column width set above and with the
  // table's model already in place.
  LoadSettings();
}

void CBrowserResultsWidget::SetLimitedToOwnTraces(bool limited) { m_limitedNote->setVisible(limited); }

// The table is a child widget, deleted only after this body has run, so its header can still be
// read here.
CBrowserResultsWidget::~CBrowserResultsWidget() { SaveSettings(); }

// Looked up afresh on each call and null when there is no trace model, so callers must check the
// result.
CBrowserAdviceModel* CBrowserResultsWidget::Advice() const {
  CModelEraseTraces* model = m_models.EraseTraces();
  return model ? model->BrowserAdviceModel() : nullptr;
}

// The null test matters: a table without a model would otherwise equal a null advice model and
// count as showing advice.
bool CBrowserResultsWidget::ShowsAdvice() const { return Advice() && m_table->model() == Advice(); }

void CBrowserResultsWidget::SetAllChecked(bool checked) {
  CBrowserAdviceModel* advice = Advice();
  if (!advice) return;
  // The check state lives in column 0 and is set through the model's setData, the path a click in
  // the table takes too.
  for (int row = 0; row < advice->rowCount(); ++row)
    advice->setData(advice->index(row, 0), int(checked ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
}

void CBrowserResultsWidget::SelectAll() { SetAllChecked(true); }
void CBrowserResultsWidget::UnselectAll() { SetAllChecked(false); }

void CBrowserResultsWidget::DoErase() {
  CBrowserAdviceModel* advice = Advice();
  if (!advice) return;
  CAllUsersBrowserAdvice request;
  // The request comes from the advice model itself, so it does not depend on which model the table
  // shows at the moment.
  advice->BuildEraseRequest(request);
  // The erase goes on when the white list cannot be written; the user is
  // told that the cookies meant to be kept may be erased this time.
  if (FAILED(advice->SaveCookieWhitelist()))
    m_statusLine->setText(Tr("The list of cookies to keep could not be saved."));
  m_traces.FixTraceAdvice(request);
}

void CBrowserResultsWidget::RecountAdviceTraces() {
  if (m_statusOnly) return;
  int total = 0, selected = 0;
  if (CBrowserAdviceModel* advice = Advice()) advice->CountTraces(total, selected);
  m_total->setText(Tr("Total Traces: %1").arg(total));
  m_selected->setText(Tr("Selected: %1").arg(selected));
  // The order counts: the first call sets all three buttons by the total, then the erase button is
  // narrowed to the selection. With 12 traces and none selected, Select All and Unselect All are
  // on and Erase Traces is off.
  EnableButtons(total != 0);
  m_erase->setEnabled(selected != 0);
  // The left panel's erase action follows what this page would erase.
  m_traces.EnableTraceErase(ShowsAdvice() && selected != 0);
}

void CBrowserResultsWidget::RecountResultTraces() { m_resultsModel->TotalErased(m_erasedTotal); }

void CBrowserResultsWidget::LoadSettings() {
  QSettings& settings = m_settings;
  // The settings object is shared, so each beginGroup needs its endGroup; a group left open would
  // prefix the keys of whoever uses it next.
  settings.beginGroup(kBrowserResultsHeaderGroup);
  const QByteArray state = settings.value(kBrowserResultsHeaderKey).toByteArray();
  settings.endGroup();
  // With nothing saved yet, the header keeps the layout set in the constructor.
  if (!state.isEmpty()) m_table->horizontalHeader()->restoreState(state);
}

void CBrowserResultsWidget::SaveSettings() {
  QSettings& settings = m_settings;
  settings.beginGroup(kBrowserResultsHeaderGroup);
  settings.setValue(kBrowserResultsHeaderKey, m_table->horizontalHeader()->saveState());
  settings.endGroup();
}

void CBrowserResultsWidget::RefreshResults() { UpdateStatusText(); }

void CBrowserResultsWidget::ShowModel(QAbstractItemModel* model) {
  m_table->setModel(model);
  // Fitting, stretching and row heights are applied again on each switch, since they concern the
  // columns and contents of the model just set.
  KeepColumnsFitted(m_table);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->resizeRowsToContents();
}

void CBrowserResultsWidget::ShowAdvice() {
  CBrowserAdviceModel* advice = Advice();
  if (!advice) return;
  CAllUsersBrowserAdvice read;
  // A negative result is a failure; returning before Fill keeps the previous advice and table on
  // show.
  if (m_traces.GetTraceAdvice(&read) < 0) return;
  advice->Fill(read);
  ShowModel(advice);
  // Must follow ShowModel: the recount asks ShowsAdvice whether the erase action may be on, and
  // while the results were still in the table the answer would be no.
  RecountAdviceTraces();
  if (!m_statusOnly)
    for (QWidget* widget :
         {static_cast<QWidget*>(m_selectAll), static_cast<QWidget*>(m_unselectAll), static_cast<QWidget*>(m_selected)})
      widget->setVisible(true);
  UpdateStatusText();
}

void CBrowserResultsWidget::ShowResults() {
  std::list<TraceResult> results;
  if (m_traces.GetTraceResults(&results) < 0) return;
  m_resultsModel->Fill(results);
  ShowModel(m_resultsModel);
  // Fill resets the model and does not itself signal dataChanged, so the total is recounted
  // directly.
  RecountResultTraces();
  // Result rows are not for selecting, so the selection controls are hidden until ShowAdvice
  // brings them back.
  if (!m_statusOnly)
    for (QWidget* widget :
         {static_cast<QWidget*>(m_selectAll), static_cast<QWidget*>(m_unselectAll), static_cast<QWidget*>(m_selected)})
      widget->setVisible(false);
  UpdateStatusText();
}

void CBrowserResultsWidget::UpdateStatusText() {
  const int health = static_cast<int>(m_models.Home()->tracesStatus.health);
  // Replaces the whole line, so the message DoErase may leave there about the cookie list lasts
  // only until the next update.
  m_statusLine->setText(Tr("Traces Status: <b>%1</b>").arg(HealthStatusText(health)));
}

void CBrowserResultsWidget::EnableButtons(bool enable) {
  if (m_statusOnly) return;
  for (QPushButton* button : {m_selectAll, m_unselectAll, m_erase}) button->setEnabled(enable);
}
