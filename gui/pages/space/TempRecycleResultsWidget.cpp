// The temporary-file page's results and progress (see
// TempRecycleResultsWidget.h).
#include "gui/pages/space/TempRecycleResultsWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/panels/HeaderSettings.h"

namespace {

// Shows one table that holds first the advice on what can be reclaimed and later the results of
// the clean-up, with labels and buttons that follow whichever is showing. ShowAdvice and
// ShowResults fetch their data from the controller, swap the table's model through ShowModel and
// then recount. UpdateButtonStates decides from the model in the table and its ticked rows whether
// Reclaim is possible, and tells the controller too. The progress widget at the end passes its
// calls on to this page or to the controller.
constexpr int kRecycleResultsButtonWidth = 80;
constexpr int kLabelSpacing = 5;
const char* const kRecycleResultsHeaderKey = "Recycle Results";

// The word of a health rating, untranslated.
const char* HealthWord(int rating) {
  switch (rating) {
    case HealthInProgress:
      return "In Progress";
    case HealthPoor:
      return "Poor";
    case HealthFair:
      return "Fair";
    case HealthExcellent:
      return "Excellent";
    // Also catches ratings added later, which would read as unknown until they get a word here.
    default:
      return "Unknown";
  }
}

// The format is taken by value because replace changes the string in place.
QString WithSize(QString format, double bytes) { return format.replace(QLatin1String("%1"), FormatSizeText(bytes)); }

}  // namespace

// The controller, models and settings are used by reference up to the destructor, so they must
// outlive the page. The free-space model may be missing, which leaves the table without a model,
// but the home model is needed already here, for the status text.
CTempRecycleResultsWidget::CTempRecycleResultsWidget(IFreeSpaceController& freeSpace, const CModelSet& models,
                                                     QSettings& settings, bool wizard_mode, QWidget* parent,
                                                     Qt::WindowFlags flags)
    : CProcessResultsWidget(false, parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_freeSpace(freeSpace),
      m_models(models),
      m_settings(settings),
      m_wizardMode(wizard_mode) {
  m_resultsModel = new CTempRecycleResultsModel(this);
  m_holder = new QWidget(this);
  m_table = new CResizingTableView(m_holder);
  m_table->setAccessibleName(Tr("Results"));

  m_table->setModel(AdviceModel());
  // Fitted again when shown: the style sheet's padding reaches the header
  // only then.
  KeepColumnsFitted(m_table);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->horizontalHeader()->setHighlightSections(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);

  m_selectAll = new QPushButton(Tr("Select All"), this);
  m_unselectAll = new QPushButton(Tr("Unselect All"), this);
  for (QPushButton* button : {m_selectAll, m_unselectAll}) NameByItsSubject(button, m_table->accessibleName());
  m_reclaim = new QPushButton(Tr("Reclaim"), this);
  for (QPushButton* button : {m_selectAll, m_unselectAll, m_reclaim})
    button->setMinimumWidth(kRecycleResultsButtonWidth);
  // The rating in this text is only a first filling: UpdateStatusText replaces it before the
  // constructor ends.
  m_statusLabel = new CAccLabel(Tr("Free Space Status: <b>POOR</b>"), m_holder);
  m_toReclaimLabel =
      new CAccLabel(Tr("Free Space To Reclaim: %1").replace(QLatin1String("%1"), QStringLiteral("0")), m_holder);
  m_selectionLabel = new CAccLabel(Tr("Selected: %1").replace(QLatin1String("%1"), QStringLiteral("0")), m_holder);
  if (m_wizardMode) {
    m_selectAll->hide();
    m_unselectAll->hide();
  }

  m_leftList = new QListWidget(m_holder);
  m_leftList->setAccessibleName(Tr("Not removed"));
  m_leftLabel = new CAccLabel(QString(), m_holder);
  m_leftLabel->setTextFormat(Qt::PlainText);
  m_leftLabel->setBuddy(m_leftList);

  auto* holder_layout = new QVBoxLayout(m_holder);
  // A stopped run says so above what it did.
  TextLabel()->setTextFormat(Qt::PlainText);
  holder_layout->addWidget(TextLabel());
  // The table keeps most of the room; the files left behind get a strip.
  holder_layout->addWidget(m_table, 3);
  holder_layout->addWidget(m_leftLabel);
  holder_layout->addWidget(m_leftList, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_selectAll);
  row->addWidget(m_unselectAll);
  row->addWidget(m_statusLabel);
  row->addSpacing(kLabelSpacing);
  row->addWidget(m_toReclaimLabel);
  row->addSpacing(kLabelSpacing);
  row->addWidget(m_selectionLabel);
  row->addStretch();
  row->addWidget(m_reclaim);
  holder_layout->addLayout(row);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_holder);

  connect(m_selectAll, &QPushButton::clicked, this, &CTempRecycleResultsWidget::SelectAll);
  connect(m_unselectAll, &QPushButton::clicked, this, &CTempRecycleResultsWidget::UnselectAll);
  connect(m_reclaim, &QPushButton::clicked, this, &CTempRecycleResultsWidget::OnFix);
  // Ticking a row in the table changes the advice model's data, and this link brings the totals
  // and buttons up to date.
  if (AdviceModel() != nullptr)
    connect(AdviceModel(), &QAbstractItemModel::dataChanged, this, &CTempRecycleResultsWidget::RecountAdviceReclaim);

  m_leftLabel->hide();
  m_leftList->hide();
  ImageLabel()->hide();
  TextLabel()->hide();
  MoreResultsButton()->hide();
  ViewLogButton()->hide();
  // Nothing can be selected or reclaimed until advice has been loaded; ShowAdvice then sets the
  // buttons from the real counts.
  EnableButtons(false);
  UpdateStatusText();
  // Runs after the header has its model and options, so the setup above cannot overwrite what is
  // loaded.
  LoadSettings();
}

// The header is saved as it stands, with either advice or results in the table, under the same
// key. The table is still alive here, as the base class deletes it later.
CTempRecycleResultsWidget::~CTempRecycleResultsWidget() { SaveSettings(); }

// Looked up on each call instead of being kept, so callers have to test for null each time.
CTempRecycleAdviceModel* CTempRecycleResultsWidget::AdviceModel() const {
  CModelFreeSpace* model = m_models.FreeSpace();
  return model == nullptr ? nullptr : model->AdviceModel();
}

QString CTempRecycleResultsWidget::Tr(const char* source) const { return QString::fromStdU16String(Translate(source)); }

// Both displays share this path, so the columns are measured again for the new model's contents.
// The model must already hold its rows when it arrives here.
void CTempRecycleResultsWidget::ShowModel(QAbstractItemModel* model) {
  m_table->setModel(model);
  // Wide enough for the headers as the style sheet pads them, too.
  m_table->ensurePolished();
  FitColumnsToContents(m_table);
  m_table->resizeRowsToContents();
  m_table->horizontalHeader()->setStretchLastSection(true);
}

void CTempRecycleResultsWidget::ShowAdvice() {
  CTempRecycleAdviceModel* advice_model = AdviceModel();
  if (advice_model == nullptr) return;
  std::list<TempDriveAdvice> advice;
  // On failure the page keeps what it was showing, along with its labels and buttons.
  if (FAILED(m_freeSpace.GetAdvice(&advice))) return;
  // Filled before ShowModel, which sizes the columns and rows to the contents.
  advice_model->SetAdvice(advice);
  ShowModel(advice_model);
  TextLabel()->hide();
  m_leftLabel->hide();
  m_leftList->hide();
  // The wizard page never offers the two selection buttons; the constructor hides them and they
  // stay hidden.
  if (!m_wizardMode) {
    m_selectAll->show();
    m_unselectAll->show();
    m_selectionLabel->show();
  }
  // Has to follow ShowModel: the button update it leads to allows Reclaim only when the table
  // already shows the advice model.
  RecountAdviceReclaim();
}

void CTempRecycleResultsWidget::ShowResults() {
  std::list<TempDriveResult> results;
  // Stricter than the test in ShowAdvice: any code but S_OK, even another success code, shows an
  // empty table instead of a list that may be incomplete.
  if (m_freeSpace.GetResults(&results) != S_OK) results.clear();
  m_resultsModel->SetResults(results);
  ShowModel(m_resultsModel);
  // A stopped run's results are what it did before the stop: said above
  // them, as the optimise side says it.
  const CModelFreeSpace* model = m_models.FreeSpace();
  TextLabel()->setText(Tr("Operation was stopped."));
  // Set on each call, so the message from a stopped run disappears when a later run finishes.
  TextLabel()->setVisible(model != nullptr && model->stopped);
  ShowLeftBehind();
  RecountResultReclaim();
  if (!m_wizardMode) {
    m_selectAll->hide();
    m_unselectAll->hide();
    m_selectionLabel->hide();
  }
  // The advice behind Reclaim is spent once results are shown: withdraw it.
  UpdateButtonStates();
  UpdateStatusText();
}

// Recounts directly, so the labels and buttons are right even if the model sends no change signal
// for a bulk tick.
void CTempRecycleResultsWidget::SelectAll() {
  if (AdviceModel() != nullptr) AdviceModel()->CheckAll();
  RecountAdviceReclaim();
  UpdateButtonStates();
}

void CTempRecycleResultsWidget::UnselectAll() {
  if (AdviceModel() != nullptr) AdviceModel()->UncheckAll();
  RecountAdviceReclaim();
  UpdateButtonStates();
}

void CTempRecycleResultsWidget::RecountAdviceReclaim() {
  // Start at zero so that both labels show an empty size when there is no advice model.
  double total_gain = 0, checked_gain = 0;
  int rows = 0, checked_rows = 0;
  if (AdviceModel() != nullptr) AdviceModel()->GetReclaimTotals(total_gain, checked_gain, rows, checked_rows);
  m_toReclaimLabel->setText(WithSize(Tr("Free Space To Reclaim: %1"), total_gain));
  m_selectionLabel->setText(WithSize(Tr("Selected: %1"), checked_gain));
  UpdateButtonStates();
  UpdateStatusText();
}

void CTempRecycleResultsWidget::ShowLeftBehind() {
  m_leftList->clear();
  const auto& left = m_resultsModel->Left();
  for (const CTempRecycleResultsModel::LeftBehind& entry : left)
    m_leftList->addItem(entry.what + QStringLiteral(": ") + Win32ErrorText(entry.error));
  m_leftLabel->setText(Tr("Not removed: %1").replace(QLatin1String("%1"), QString::number(left.size())));
  m_leftLabel->setVisible(!left.empty());
  m_leftList->setVisible(!left.empty());
}

void CTempRecycleResultsWidget::RecountResultReclaim() {
  m_toReclaimLabel->setText(QString());
  UpdateStatusText();
  m_selectionLabel->setText(WithSize(Tr("Free Space Reclaimed: %1"), m_resultsModel->TotalFreed()));
}

// Safe to call repeatedly: the counts are read afresh, and the controller is told the outcome each
// time, changed or not.
void CTempRecycleResultsWidget::UpdateButtonStates() {
  double total_gain = 0, checked_gain = 0;
  int rows = 0, checked_rows = 0;
  CTempRecycleAdviceModel* advice_model = AdviceModel();
  if (advice_model != nullptr) advice_model->GetReclaimTotals(total_gain, checked_gain, rows, checked_rows);
  // With three rows and two ticked, both buttons are on. With all three ticked only Unselect All
  // is, with none only Select All, and an empty table turns both off.
  m_selectAll->setEnabled(rows > 0 && checked_rows < rows);
  m_unselectAll->setEnabled(rows > 0 && checked_rows > 0);
  // The advice model keeps its ticks after results replace it in the table, so the table's current
  // model has to be compared too. Otherwise Reclaim would stay enabled beside finished results.
  const bool fixable = advice_model != nullptr && m_table->model() == advice_model && advice_model->CheckedCount() > 0;
  if (fixable)
    m_freeSpace.EnableFreeSpaceFix();
  else
    m_freeSpace.DisableFreeSpaceFix();
  m_reclaim->setEnabled(fixable);
}

// Sets all three alike without looking at the rows; the next UpdateButtonStates decides each one
// again from the counts.
void CTempRecycleResultsWidget::EnableButtons(bool enable) {
  for (QPushButton* button : {m_selectAll, m_unselectAll, m_reclaim}) button->setEnabled(enable);
}

void CTempRecycleResultsWidget::UpdateStatusText() {
  // The area's one rating, as every page reads it (what a clean-up left
  // behind is counted in it).
  const int health = m_models.Home()->StatusText(CModelCommon::PaneFreeSpace).health;
  QString text = Tr("Free Space Status: <b>%1</b>");
  // The sentence and the rating word are translated separately and then joined, so HealthWord must
  // return source text, not a translation.
  m_statusLabel->setText(text.replace(QLatin1String("%1"), Tr(HealthWord(health))));
}

void CTempRecycleResultsWidget::LoadSettings() {
  LoadHeaderState(m_settings, m_table->horizontalHeader(), kRecycleResultsHeaderKey);
}

void CTempRecycleResultsWidget::SaveSettings() {
  SaveHeaderState(m_settings, m_table->horizontalHeader(), kRecycleResultsHeaderKey);
}

// Only passes the request on. The table goes on showing the advice until ShowResults is called.
void CTempRecycleResultsWidget::OnFix() { m_freeSpace.CleanFreeSpace(); }

void CTempRecycleResultsWidget::showEvent(QShowEvent* event) {
  // Advice is fetched on the first showing only, so coming back to the page does not replace
  // results with advice. The flag is set before the fetch, so a failed one is not repeated on the
  // next showing.
  if (!m_shownOnce) {
    m_shownOnce = true;
    ShowAdvice();
  }
  CProcessResultsWidget::showEvent(event);
}

// Keeps the owner as a plain pointer and the controller and model as references. All three must
// outlive this widget, and the owner must not be null, since the methods below use it unchecked.
CTempRecycleProgressWidget::CTempRecycleProgressWidget(IFreeSpaceController& freeSpace, const CModelFreeSpace& model,
                                                       CTempRecycleResultsWidget* owner, bool with_stop_button,
                                                       bool compact, QWidget* parent, Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(owner, with_stop_button, compact, parent, flags),
      m_freeSpace(freeSpace),
      m_model(model),
      m_owner(owner) {}

void CTempRecycleProgressWidget::RefreshProgress() {
  m_owner->RefreshResults();
  // Without progress data the bar keeps its last value. The cast drops any fraction, so 99.7
  // percent shows as 99 and the bar is not full early.
  if (m_model.progress.IsPresent())
    ProgressBar()->setValue(static_cast<int>(m_model.progress.Percent()), m_model.progress.Text());
}

// Only asks the controller to stop; this call itself does not switch the page to the results.
void CTempRecycleProgressWidget::Stop() { m_freeSpace.StopFreeSpace(); }
void CTempRecycleProgressWidget::ShowResults() { m_owner->ShowResults(); }
void CTempRecycleProgressWidget::ShowAdvice() { m_owner->ShowAdvice(); }
