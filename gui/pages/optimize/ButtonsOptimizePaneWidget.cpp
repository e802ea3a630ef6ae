// The optimise area's pane (see ButtonsOptimizePaneWidget.h).
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"

#include <QAction>
#include <QMenu>

#include "gui/core/OptimizeArea.h"
#include "gui/foundation/View.h"
#include "gui/panels/MainNav.h"

// Only stores the controller reference, which must outlive the pane. The buttons and actions stay
// null until Build makes them.
CButtonsOptimizePaneWidget::CButtonsOptimizePaneWidget(IController& controller, IOptimizeController& optimize,
                                                       QWidget* parent, Qt::WindowFlags flags)
    : CAreaButtonsPane(controller, parent, flags), m_optimize(optimize) {}

// Creates the widgets first, then the menus, the panel and the connections, since each later step
// uses pointers set by the earlier ones.
void CButtonsOptimizePaneWidget::Build() {
  actionsButton = new CMainNavSubButton(NavText(*this, "Actions"), this);
  stopButton = new CMainNavSubButton(NavText(*this, "Stop"), this);
  propertiesButton = new CMainNavSubButton(NavText(*this, "Properties"), this);
  // The actions belong to the pane, not to a menu: QMenu's addActions does not take ownership, so
  // the parent given here is what deletes them.
  entireDriveAction = new QAction(NavText(*this, "Entire Drive"), this);
  selectedFilesAction = new QAction(NavText(*this, "Selected Files"), this);
  offlineAction = new QAction(NavText(*this, "Offline"), this);
  analyzeAction = new QAction(NavText(*this, "Analyze"), this);
  stratifyAction = new QAction(NavText(*this, "Stratify"), this);
  consolidateAction = new QAction(NavText(*this, "Consolidate Free Space"), this);
  defragOnlyAction = new QAction(NavText(*this, "Defrag Only"), this);

  // setMenu does not take ownership either, so each menu gets a parent: the button owns the outer
  // menu, and that one owns the methods menu.
  auto* actions = new QMenu(actionsButton);
  actions->addActions({entireDriveAction, selectedFilesAction, offlineAction, analyzeAction});
  auto* methods = new QMenu(actions);
  methods->addActions({stratifyAction, consolidateAction, defragOnlyAction});
  // Turns the Entire Drive entry into a submenu holding the three methods, so Stratify,
  // Consolidate Free Space and Defrag Only are reached through it.
  entireDriveAction->setMenu(methods);
  actionsButton->setMenu(actions);

  auto* panel = new CMainNavSubButtonsPanel(this);
  panel->AddWidget(actionsButton);
  panel->AddSpacing(2);
  panel->AddWidget(stopButton);
  panel->AddSpacing(2);
  panel->AddWidget(propertiesButton);
  panel->AddStretch();
  m_frame.Build(this, *this, MainPaneOptimize, nullptr, panel);

  connect(propertiesButton, &QPushButton::clicked, this, &CButtonsOptimizePaneWidget::OnPropertiesButtonClicked);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsOptimizePaneWidget::OnStopButtonClicked);
  connect(entireDriveAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnEntireDriveTriggered);
  connect(selectedFilesAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnMultiFileTriggered);
  connect(offlineAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnOfflineActionTriggered);
  connect(analyzeAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnQuickScanTriggered);
  connect(stratifyAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnStratifyTriggered);
  connect(consolidateAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnConsolidateTriggered);
  connect(defragOnlyAction, &QAction::triggered, this, &CButtonsOptimizePaneWidget::OnDefragOnlyTriggered);
}

void CButtonsOptimizePaneWidget::SkinChanged() { m_frame.ReloadIcons(); }

// The slots from here to OnDefragOnlyTriggered only pass the request on. They leave the buttons as
// they are; which ones are usable changes through EnableInput.
void CButtonsOptimizePaneWidget::OnPropertiesButtonClicked() { m_optimize.ShowDriveProperties(); }
void CButtonsOptimizePaneWidget::OnStopButtonClicked() { m_optimize.OptimizeStop(); }
void CButtonsOptimizePaneWidget::OnEntireDriveTriggered() { m_optimize.OptimizeStart(OptimizeEntireDrive); }
// Serves the Selected Files entry; the slot's name differs from both the menu text and the
// constant.
void CButtonsOptimizePaneWidget::OnMultiFileTriggered() { m_optimize.OptimizeStart(OptimizeSelectedFiles); }
void CButtonsOptimizePaneWidget::OnOfflineActionTriggered() { m_optimize.OptimizeStart(OptimizeOffline); }
// Serves the Analyze entry, and like the other start slots differs from them only in the constant
// it passes.
void CButtonsOptimizePaneWidget::OnQuickScanTriggered() { m_optimize.OptimizeStart(OptimizeAnalyze); }
void CButtonsOptimizePaneWidget::OnStratifyTriggered() { m_optimize.OptimizeStart(OptimizeStratify); }
void CButtonsOptimizePaneWidget::OnConsolidateTriggered() { m_optimize.OptimizeStart(OptimizeConsolidateFreeSpace); }
void CButtonsOptimizePaneWidget::OnDefragOnlyTriggered() { m_optimize.OptimizeStart(OptimizeDefragOnly); }

void CButtonsOptimizePaneWidget::EnableInput(bool enable) {
  // The button pointers are null until Build has run, so an earlier call returns here. The
  // requested state is not stored by this method and has to be sent again once the pane is built.
  if (!IsBuilt() || !actionsButton) return;
  actionsButton->setEnabled(enable);
  propertiesButton->setEnabled(enable);
  // Stop takes the opposite value, so one call switches all three buttons: EnableInput(false)
  // leaves Stop as the only usable one, and EnableInput(true) disables it and frees the other two.
  stopButton->setEnabled(!enable);
}
