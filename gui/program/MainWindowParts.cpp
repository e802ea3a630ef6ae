/*
 * Wires the application's controllers, models and settings into the main window's panes and
 * panels, the options notebook and the cleanup wizard. InstallMainWindowParts hands over
 * factories, not widgets. When one is asked for a pane, MakePane creates the frame and either
 * fills it at once through MakePage and FramePage or leaves that to a callback given to the frame.
 * The factories look up the shared CApp when they run, so it need not exist at installation but
 * must exist before a pane's page or a panel is made.
 */
#include "gui/program/MainWindowParts.h"

#include <QVBoxLayout>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/foundation/MainPane.h"
#include "gui/foundation/Skin.h"
#include "gui/pages/drive/StatisticsReport.h"
#include "gui/pages/drive/StatisticsReportMenu.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/home/HomeWidget.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/pages/options/AutoWidget.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "gui/pages/privacy/ProtectWidget.h"
#include "gui/pages/registry/CleanWidget.h"
#include "gui/pages/space/RecycleWidget.h"
#include "gui/pages/tools/TweakWidget.h"
#include "gui/wizard/CleanupWizardDlg.h"

namespace {

// The statistics report of the optimise pane's current drive, kept as long
// as the statistics tab that offers it in its context menu.
class CStatisticsReportHolder : public QObject {
 public:
  CStatisticsReportHolder(QWidget* tab, const CModelDefrager& drives)
      : QObject(tab), m_report(drives, GetSkinColors()) {
    // The menu is given the address of m_report, so the report must live inside this holder and
    // not be a local of the constructor.
    InstallStatisticsReportMenu(tab, &m_report);
  }

 private:
  CStatisticsReport m_report;
};

// A page's widget inside the stack's pane frame; a page that is a view
// hears the application's broadcasts.
CMainPane* FramePage(QWidget* page, CMainPane* frame) {
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(page);
  // The views' interface is not visible in the QWidget type, so it is looked up at run time. A
  // held-back page gets here only once it is made, and is not registered from here before that.
  if (auto* view = dynamic_cast<IView*>(page))
    if (CApp* app = GetApp()) app->RegisterView(view);
  return frame;
}

// Fills the given frame and returns that same frame; a pane number without a case leaves it empty
// and is no error.
CMainPane* MakePage(int pane, CMainPane* frame) {
  QWidget* page = nullptr;
  switch (pane) {
    // Each area's page, made with the frame as its parent.
    case MainPaneHome: {
      CApp& app = *GetApp();
      auto* home = new CHomeWidget(
          {app, app.Health(), app.Registry(), app.FreeSpace(), app.Traces(), app.Optimize(), app.ModelSet()}, frame);
      // The stack's tick reaches the dial through the pane's frame.
      QObject::connect(frame, &CMainPane::OnAnimate, home, &CHomeWidget::OnAnimate);
      page = home;
      break;
    }
    case MainPaneOptimize: {
      CApp& app = *GetApp();
      auto* optimize = new COptimizeWidget(
          {app.Optimize(), app, app.ModelSet(), app.Settings(), [&app](IView* view) { app.UnregisterView(view); }},
          frame);
      // No pointer is kept: the tab is the holder's QObject parent and deletes it. The tab must
      // exist first, so this follows the widget's construction.
      new CStatisticsReportHolder(optimize->StatisticsTab(), *app.ModelSet().Defrager());
      page = optimize;
      break;
    }
    case MainPaneClean: {
      CApp& app = *GetApp();
      page = new CCleanWidget({app.Registry(), app.ModelSet(), app.Settings(), app}, frame);
      break;
    }
    case MainPaneProtect: {
      CApp& app = *GetApp();
      page = new CProtectWidget({app.Traces(), app.ModelSet(), app.Settings(), app}, frame);
      break;
    }
    case MainPaneHelmsway: {
      CApp& app = *GetApp();
      page = new CAutoWidget(
          {app.Schedule(), app.Registry(), app.Traces(), app, app.ModelSet(), app.Optimize(), app.Settings()}, frame);
      break;
    }
    case MainPaneRecycle: {
      CApp& app = *GetApp();
      page = new CRecycleWidget({app.FreeSpace(), app.Duplicates(), app.ModelSet(), app.Settings(), app}, frame);
      break;
    }
    case MainPaneTweak:
      page = new CTweakWidget(frame);
      break;
    default:
      break;
  }
  return page ? FramePage(page, frame) : frame;
}

CMainPane* MakePane(int pane, QWidget* parent, PageBuild pages) {
  auto* frame = new CMainPane(parent);
  if (pane != MainPaneHome && pages == PageBuild::WhenShown) {
    // The pane number is captured by value because the callback can run after MakePane has
    // returned. With MainPaneClean and WhenShown, the caller gets an empty frame now, and
    // CCleanWidget is made inside it when the callback runs. The result is dropped, being the
    // frame already held.
    frame->DeferPage([pane](CMainPane* held) { MakePage(pane, held); });
    return frame;
  }
  return MakePage(pane, frame);
}

}  // namespace

// The notebook does not pass through FramePage, so it is handed a way to register views as well as
// to unregister them. The callbacks refer to app, which must outlive them.
COptionsNotebookParts OptionsNotebookPartsOf(CApp& app) {
  return {app,
          app.Registry(),
          app.Traces(),
          app.FreeSpace(),
          app.Duplicates(),
          app.ModelSet(),
          app.Settings(),
          [&app](IView* view) { app.RegisterView(view); },
          [&app](IView* view) { app.UnregisterView(view); },
          [&app] { app.RefreshDriveLists(); }};
}

void InstallMainWindowParts(PageBuild pages) {
  CMainWindowParts parts;
  parts.makePane = [pages](int pane, QWidget* parent) { return MakePane(pane, parent, pages); };
  parts.makeUpperPanel = [](QWidget* parent) -> QWidget* {
    CApp* app = GetApp();
    return new CUpperPanel({app, [app] { app->ShowSupportDialog(); }, [app] { app->ShowOptionsDialog(); }}, parent);
  };
  parts.makeButtonsPanel = [](QWidget* parent) -> QWidget* {
    CApp& app = *GetApp();
    return new CButtonsPanel(
        {app, app.Registry(), app.FreeSpace(), app.Duplicates(), app.Traces(), app.Schedule(), app.ModelSet(),
         new CButtonsOptimizePaneWidget(app, app.Optimize()), [&app](IView* view) { app.UnregisterView(view); }},
        parent);
  };
  SetMainWindowParts(std::move(parts));
}

// The values are matched by position, so their order must follow the receiving struct. As with the
// notebook's parts, the callbacks hold a reference to app and must not be called after it is gone.
CCleanupWizardParts CleanupWizardPartsOf(CApp& app) {
  return {app.Registry(),
          app.FreeSpace(),
          app.Traces(),
          app.Optimize(),
          app.Schedule(),
          app.Health(),
          app.ModelSet(),
          app.Settings(),
          [&app](IView* view) { app.RegisterView(view); },
          [&app](IView* view) { app.UnregisterView(view); }};
}
