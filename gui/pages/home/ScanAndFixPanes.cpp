// The find-and-fix panes (see ScanAndFixPanes.h).
#include "gui/pages/home/ScanAndFixPanes.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/View.h"
#include "gui/panels/DuplicatesDeletePrompt.h"
#include "gui/panels/MainNav.h"

// Makes no buttons: both pointers stay null until a derived pane's Build calls BuildActionsFrame.
// The Enable slots of the panes therefore test a pointer first and drop a call that comes too
// early; Build reads the model, where it needs it, to set the starting state.
CActionsStopPane::CActionsStopPane(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags) {}

void CActionsStopPane::SkinChanged() { m_frame.ReloadIcons(); }

// The pane is the action's parent and deletes it; a menu the action is added to only refers to it.
// A doubled "&&" in the text shows as one ampersand, since a single one would mark a shortcut
// letter.
QAction* CActionsStopPane::NewAction(const char* text) { return new QAction(NavText(*this, text), this); }

// Has to run before SetIdle and SetReady, which use both buttons without a null test. The free
// space and the duplicates panes both pass MainPaneRecycle; of the four panes only the duplicates
// one passes a title, the others pass null.
void CActionsStopPane::BuildActionsFrame(int area, const char* title, std::initializer_list<QAction*> menu) {
  actionsButton = new CMainNavSubButton(NavText(*this, "Actions"), this);
  stopButton = new CMainNavSubButton(NavText(*this, "Stop"), this);
  // A button does not take ownership of the menu set on it, so it is made the menu's parent here
  // and the two are deleted together.
  auto* actions = new QMenu(actionsButton);
  for (QAction* action : menu) actions->addAction(action);
  actionsButton->setMenu(actions);
  auto* panel = new CMainNavSubButtonsPanel(this);
  panel->AddWidget(actionsButton);
  panel->AddSpacing(2);
  panel->AddWidget(stopButton);
  panel->AddStretch();
  m_frame.Build(this, *this, area, title, panel);
}

// Sets both buttons in one go, so they cannot both be left usable. Stop's state also serves as the
// pane's record of a run, which SetReady reads; there is no separate flag.
void CActionsStopPane::SetIdle(bool idle) {
  actionsButton->setEnabled(idle);
  stopButton->setEnabled(!idle);
}

void CActionsStopPane::SetReady(bool ready) {
  // A usable Stop means a run is on, and Actions must then stay off until SetIdle(true). A new
  // button starts enabled, so SetIdle has to come before the first SetReady, or this test would
  // take a fresh pane for a running one.
  if (stopButton->isEnabled()) return;
  actionsButton->setEnabled(ready);
}

// Callers pass the plain literal, which is translated here. The box is modal: the click's handler
// goes on only after the user closes it, and then returns without asking the controller for
// anything.
void CActionsStopPane::WarnNotEnoughData(const char* text) {
  QMessageBox::warning(this, NavText(*this, "Not enough data"), NavText(*this, text), QMessageBox::Ok,
                       QMessageBox::NoButton);
}

// ---- The registry cleaner ----

CButtonsCleanPaneWidget::CButtonsCleanPaneWidget(IController& controller, IRegistryController& registry,
                                                 const CModelSet& models, QWidget* parent, Qt::WindowFlags flags)
    : CActionsStopPane(controller, parent, flags), m_registry(registry), m_models(models) {}

void CButtonsCleanPaneWidget::Build() {
  analyzeAndFixAction = NewAction("Find && Fix Errors");
  analyzeAction = NewAction("Find Errors");
  fixAction = NewAction("Fix Errors");
  rollBackAction = NewAction("Roll Back");
  BuildActionsFrame(MainPaneClean, nullptr, {analyzeAction, fixAction, analyzeAndFixAction, rollBackAction});
  const CModelCleanRegistry* model = m_models.CleanRegistry();
  // A missing model counts as not busy: with a null pointer the inner condition is false and the
  // argument true.
  EnableInput(!(model && model->IsBusy()));
  // "Fix Errors" starts off whatever the model holds and waits for a later EnableFix(true).
  EnableFix(false);
  connect(analyzeAction, &QAction::triggered, this, &CButtonsCleanPaneWidget::OnQuickScan);
  connect(fixAction, &QAction::triggered, this, &CButtonsCleanPaneWidget::OnFix);
  connect(analyzeAndFixAction, &QAction::triggered, this, &CButtonsCleanPaneWidget::OnAnalyzeAndFix);
  connect(rollBackAction, &QAction::triggered, this, &CButtonsCleanPaneWidget::OnRollBack);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsCleanPaneWidget::OnStop);
}

// "Roll Back" may be switched on even while a run goes on; it is reached only through the Actions
// menu, whose button SetIdle(false) has just disabled.
void CButtonsCleanPaneWidget::EnableInput(bool enable) {
  if (!IsBuilt() || !actionsButton) return;
  SetIdle(enable);
  // The question crosses to the cleaner's server and is bounded by the
  // connection's call time-out; any failure, a lost server included,
  // leaves "Roll Back" off.
  bool available = false;
  // Clears a yes that the call may have written before it failed.
  if (FAILED(m_registry.IsRollBackAvailable(&available))) available = false;
  rollBackAction->setEnabled(available);
}

void CButtonsCleanPaneWidget::EnableFix(bool enable) {
  if (fixAction) fixAction->setEnabled(enable);
}

void CButtonsCleanPaneWidget::OnFix() { m_registry.FixRegistryAdvice(); }

void CButtonsCleanPaneWidget::OnQuickScan() { m_registry.AnalyzeRegistry(); }

void CButtonsCleanPaneWidget::OnRollBack() { m_registry.RollBackRegistry(); }

void CButtonsCleanPaneWidget::OnStop() { m_registry.StopRegistryCleaner(); }

// One request covers both steps. It does not go through OnQuickScan and OnFix, so it works while
// "Fix Errors" is still disabled.
void CButtonsCleanPaneWidget::OnAnalyzeAndFix() { m_registry.CleanRegistry(); }

// ---- Duplicate files ----

CButtonsFileDuplicatesWidget::CButtonsFileDuplicatesWidget(IController& controller, IDuplicatesController& duplicates,
                                                           const CModelSet& models, QWidget* parent,
                                                           Qt::WindowFlags flags)
    : CActionsStopPane(controller, parent, flags), m_duplicates(duplicates), m_models(models) {}

// The menu has no combined find and remove: a deletion from this pane goes through OnFix and its
// question.
void CButtonsFileDuplicatesWidget::Build() {
  analyzeAction = NewAction("Find Duplicates");
  fixAction = NewAction("Remove Duplicates");
  BuildActionsFrame(MainPaneRecycle, "Remove Duplicate Files", {analyzeAction, fixAction});
  EnableInput(true);
  const CModelDuplicatesFreeSpace* model = m_models.DuplicatesFreeSpace();
  EnableStart(model && model->IsReady() && !model->IsBusy());
  EnableFix(false);
  connect(analyzeAction, &QAction::triggered, this, &CButtonsFileDuplicatesWidget::OnAnalyze);
  connect(fixAction, &QAction::triggered, this, &CButtonsFileDuplicatesWidget::OnFix);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsFileDuplicatesWidget::OnStop);
}

void CButtonsFileDuplicatesWidget::EnableInput(bool enable) {
  if (actionsButton) SetIdle(enable);
}

void CButtonsFileDuplicatesWidget::EnableStart(bool enable) {
  if (actionsButton) SetReady(enable);
}

void CButtonsFileDuplicatesWidget::EnableFix(bool enable) {
  if (fixAction) fixAction->setEnabled(enable);
}

void CButtonsFileDuplicatesWidget::OnStop() { m_duplicates.StopDuplicates(); }

void CButtonsFileDuplicatesWidget::OnFix() {
  // The same question as the results page's own button: a group wholly
  // marked is refused, any other deletion is agreed to first.
  if (!AskToDeleteDuplicates(this, m_duplicates.MarkedDuplicates())) return;
  // The call is given no list, so what gets deleted is decided by the controller's own marks. A
  // false answer is shown to the user here, since a refused request changes none of the buttons.
  if (!m_duplicates.DeleteDuplicates())
    ShowPlainMessageBox(QMessageBox::Warning, this, NavText(*this, "Remove Duplicates"),
                        NavText(*this, "The duplicates could not be deleted."), QMessageBox::Ok);
}

void CButtonsFileDuplicatesWidget::OnAnalyze() { m_duplicates.StartDuplicatesScan(); }

// ---- Temporary files and the recycle bin ----

CButtonsFreeSpacePaneWidget::CButtonsFreeSpacePaneWidget(IController& controller, IFreeSpaceController& freeSpace,
                                                         const CModelSet& models, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : CActionsStopPane(controller, parent, flags), m_freeSpace(freeSpace), m_models(models) {}

void CButtonsFreeSpacePaneWidget::Build() {
  analyzeAction = NewAction("Find Free Space");
  fixAction = NewAction("Reclaim Free Space");
  analyzeAndFixAction = NewAction("Find && Reclaim");
  BuildActionsFrame(MainPaneRecycle, nullptr, {analyzeAction, fixAction, analyzeAndFixAction});
  const CModelFreeSpace* model = m_models.FreeSpace();
  // This call must come before EnableStart, which looks at the Stop button it sets. A busy model
  // gives Actions off and Stop on, and EnableStart then changes nothing. An idle model that is not
  // ready, or no model, gives Actions on first and then off again, so both buttons end up off. An
  // idle and ready one leaves Actions on.
  EnableInput(!(model && model->IsBusy()));
  EnableStart(model && model->IsReady() && !model->IsBusy());
  EnableFix(false);
  connect(analyzeAction, &QAction::triggered, this, &CButtonsFreeSpacePaneWidget::OnAnalyze);
  connect(fixAction, &QAction::triggered, this, &CButtonsFreeSpacePaneWidget::OnFix);
  connect(analyzeAndFixAction, &QAction::triggered, this, &CButtonsFreeSpacePaneWidget::OnAnalyzeAndFix);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsFreeSpacePaneWidget::OnStop);
}

// Turns Actions on without asking whether the model is ready, so after a run EnableStart has to
// follow if the selection no longer allows a start.
void CButtonsFreeSpacePaneWidget::EnableInput(bool enable) {
  if (actionsButton) SetIdle(enable);
}

void CButtonsFreeSpacePaneWidget::EnableStart(bool enable) {
  if (actionsButton) SetReady(enable);
}

void CButtonsFreeSpacePaneWidget::EnableFix(bool enable) {
  if (fixAction) fixAction->setEnabled(enable);
}

void CButtonsFreeSpacePaneWidget::OnAnalyzeAndFix() {
  const CModelFreeSpace* model = m_models.FreeSpace();
  // Asked again at the click, because EnableInput(true) can have enabled Actions with nothing
  // selected.
  if (!model || !model->IsReady()) return WarnNotEnoughData("Please check at least one item to be recycled");
  m_freeSpace.CleanFreeSpaceNow();
}

void CButtonsFreeSpacePaneWidget::OnAnalyze() {
  const CModelFreeSpace* model = m_models.FreeSpace();
  if (!model || !model->IsReady()) return WarnNotEnoughData("Please check at least one item to be recycled");
  m_freeSpace.AnalyzeFreeSpace();
}

// Makes no test of its own: it relies on "Reclaim Free Space" being disabled until
// EnableFix(true).
void CButtonsFreeSpacePaneWidget::OnFix() { m_freeSpace.CleanFreeSpace(); }

void CButtonsFreeSpacePaneWidget::OnStop() { m_freeSpace.StopFreeSpace(); }

// ---- Browser and computer traces ----

CButtonsProtectPaneWidget::CButtonsProtectPaneWidget(IController& controller, ITracesController& traces,
                                                     const CModelSet& models, QWidget* parent, Qt::WindowFlags flags)
    : CActionsStopPane(controller, parent, flags), m_traces(traces), m_models(models) {}

// This pane has no EnableStart: an idle pane keeps Actions usable even with nothing selected, and
// the two handlers that start a search check the selection at the click.
void CButtonsProtectPaneWidget::Build() {
  analyzeAction = NewAction("Find Traces");
  fixAction = NewAction("Erase Traces");
  analyzeAndFixAction = NewAction("Find && Erase Traces");
  BuildActionsFrame(MainPaneProtect, nullptr, {analyzeAction, fixAction, analyzeAndFixAction});
  const CModelEraseTraces* model = m_models.EraseTraces();
  EnableInput(!(model && model->IsBusy()));
  EnableErase(false);
  connect(analyzeAction, &QAction::triggered, this, &CButtonsProtectPaneWidget::OnAnalyze);
  connect(fixAction, &QAction::triggered, this, &CButtonsProtectPaneWidget::OnFix);
  connect(analyzeAndFixAction, &QAction::triggered, this, &CButtonsProtectPaneWidget::OnAnalyzeAndFix);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsProtectPaneWidget::OnStop);
}

void CButtonsProtectPaneWidget::EnableInput(bool enable) {
  if (actionsButton) SetIdle(enable);
}

void CButtonsProtectPaneWidget::EnableErase(bool enable) {
  if (fixAction) fixAction->setEnabled(enable);
}

void CButtonsProtectPaneWidget::OnAnalyzeAndFix() {
  const CModelEraseTraces* model = m_models.EraseTraces();
  // Erasing needs at least one selected item; a missing model is treated like an empty selection
  // and ends in the same warning.
  if (!model || !model->IsAnySelected(CModelCommon::PaneTraces))
    return WarnNotEnoughData("Please check at least one item which to be erased");
  m_traces.EraseTraces();
}

void CButtonsProtectPaneWidget::OnStop() { m_traces.StopTraces(); }

void CButtonsProtectPaneWidget::OnFix() {
  // The request is what the traces page shows ticked, as its own Erase
  // button sends it, and the unticked cookies are kept from now on;
  // "Erase Traces" is usable only while that page reports advice to erase.
  const CModelEraseTraces* model = m_models.EraseTraces();
  // A local that ends with this method, so a receiver that goes on working with it later needs its
  // own copy.
  CAllUsersBrowserAdvice request;
  if (CBrowserAdviceModel* advice = model ? model->BrowserAdviceModel() : nullptr) {
    // The request is filled before the whitelist is saved, so a failed save cannot keep it from
    // being complete.
    advice->BuildEraseRequest(request);
    // A list that cannot be written only costs the kept cookies this once;
    // the page's status line says so when it erases.
    (void)advice->SaveCookieWhitelist();
  }
  // Reached without a model or advice as well; the request then goes out just as it was
  // constructed.
  m_traces.FixTraceAdvice(request);
}

void CButtonsProtectPaneWidget::OnAnalyze() {
  const CModelEraseTraces* model = m_models.EraseTraces();
  // The same condition as in OnAnalyzeAndFix, with a text for searching instead of erasing. OnFix
  // has no such check, as it works from the advice and not from the selection.
  if (!model || !model->IsAnySelected(CModelCommon::PaneTraces))
    return WarnNotEnoughData("Please check at least one item which should be Analyzed");
  m_traces.AnalyzeTraces();
}
