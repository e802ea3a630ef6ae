// The main program as a person sees it, in a real X server over the real
// engine and agent of a test machine: the window placed as the program
// places it, then every page and tab, the panes' sections and the
// program's dialogs in each skin, each pictured and searched for texts
// that do not fit their widget, texts too faint to read and check boxes of
// item views that look the same ticked and unticked, or whose unticked box
// hardly stands out (progress bars' and cells' texts measured as the
// others). Disabled controls must look disabled, the focused control must
// be plainly marked and no page or dialog may scroll sideways: on a small
// screen only their height scrolls. From 1024 x 768 up the whole window
// shows without scrolling; on any screen the upper panel's buttons and the
// status line show unscrolled. Each window is walked as a keyboard and
// screen reader user meets it too, with the program's access keys and Tab
// order: access keys present and unique, no control read by its value or
// by another's name, cells read as shown, Tab in reading order, a dialog's
// default button, popups in the reader's tree while open. The
// screen is 1280 x 1024 unless CALVORIX_SCREEN_SIZE says otherwise; the
// CTest entries also run it at 1024 x 768, 800 x 600 and with
// QT_SCALE_FACTOR=2.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <functional>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/CustomStatusBar.h"
#include "gui/core/MainWindow.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelCommon.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AboutDlg.h"
#include "gui/foundation/AccessKeys.h"
#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/ChartWidget.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/OleDate.h"
#include "gui/pages/drive/DirectoryViewer.h"
#include "gui/pages/drive/DrivePropertiesLauncher.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/pages/optimize/LegendColorDlg.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/pages/options/LogViewDlg.h"
#include "gui/pages/options/OptionsNotebook.h"
#include "gui/pages/registry/CleanStatsWidget.h"
#include "gui/pages/space/SelectiveDuplicateScanDialog.h"
#include "gui/pages/tools/SupportWidget.h"
#include "gui/panels/FindFileDialog.h"
#include "gui/panels/ProgressBanner.h"
#include "gui/panels/ProtectStatsWidget.h"
#include "gui/panels/SingleDirSelectDialog.h"
#include "gui/program/MainWindowParts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/KeyboardFaults.h"
#include "gui/testsupport/LookFaults.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/wizard/CleanupWizardDlg.h"

namespace {

const char* const kSkinNames[] = {"blue", "grey", "black"};

// The drives the folder pickers offer: the optimisation model's.
CDriveProxyFilter::DriveNames AppDriveNames() {
  return CDriveProxyFilter::DriveNamesFrom(*GetApp()->ModelSet().Defrager());
}

// The folder of this run's pictures: the screen's size and scale.
QString RunGroup() {
  QString size = qEnvironmentVariable("CALVORIX_SCREEN_SIZE");
  if (size.isEmpty()) size = u"1280x1024"_qs;
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
  return u"looks-"_qs + size + (scale.isEmpty() ? QString() : u"-scale"_qs + scale);
}

// The texts that charts and the wizard's banner paint themselves, where
// they paint them.
QList<PaintedText> PaintedTexts(const QWidget* window) {
  QList<PaintedText> texts;
  for (const CChartWidget* chart : window->findChildren<CChartWidget*>()) {
    const CChartGeometry* geometry = chart->Geometry();
    if (!chart->isVisible() || geometry == nullptr || geometry->empty) continue;
    for (int label = 0; label < geometry->categoryTexts.size(); ++label)
      texts.append(
          {chart, chart->CategoryLabelText(label), geometry->categoryTexts[label].toAlignedRect(), chart->font()});
    // A value label's box is a grid row tall; its text is centred in it.
    const QFontMetrics metrics(chart->font());
    for (int row = 0; row < geometry->valueLabels.size(); ++row) {
      const QRect box = geometry->valueLabels[row].toAlignedRect();
      const QString text = chart->ValueLabelText(row);
      const QSize size(metrics.horizontalAdvance(text), metrics.height());
      texts.append({chart, text,
                    QStyle::alignedRect(Qt::LeftToRight, Qt::AlignRight | Qt::AlignVCenter, size, box).intersected(box),
                    chart->font()});
    }
  }
  // (The banner has no meta-object of its own: findChildren would take
  // every widget for one.)
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    const auto* banner = dynamic_cast<const CProgressBanner*>(widget);
    if (banner == nullptr || !banner->isVisible()) continue;
    for (int step = 0; step < banner->StepNames().size(); ++step)
      texts.append({banner, banner->StepNames().at(step), banner->NameArea(step, banner->width()), banner->NameFont()});
  }
  return texts;
}

// A week of clean-ups in every history the charts draw, so that they show
// their axes and dates.
void GiveTheChartsAHistory() {
  HistorySeries week;
  const double today = std::floor(CurrentVariantTime()) + 0.5;
  for (int day = 6; day >= 0; --day) week[today - day] = {40.0 + 5 * day, 3.0 * day};
  GetApp()->ModelSet().CleanRegistry()->history = week;
  GetApp()->ModelSet().FreeSpace()->SetHistory(week);
  CModelEraseTraces* traces = GetApp()->ModelSet().EraseTraces();
  for (HistorySeries CModelEraseTraces::*series :
       {&CModelEraseTraces::computerHistory, &CModelEraseTraces::recentFilesHistory, &CModelEraseTraces::cacheHistory,
        &CModelEraseTraces::cookiesHistory, &CModelEraseTraces::browserHistory})
    traces->*series = week;
}

// Lets queued layouts, style polish and paints happen.
void Settle() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

class LooksScreenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CMainWindow> m_window;
  // Message boxes the pages opened: recorded and answered.
  QStringList m_boxes;
  QTimer m_boxWatch;
  // Faults of the current skin, each once.
  QStringList m_faults;
  QSet<QString> m_seen;
  QSet<const QWidget*> m_focusTried;
  QSet<const QObject*> m_disabledTried;
  QString m_skin;

  void Note(const QString& where, const QStringList& faults) {
    for (const QString& fault : faults) {
      if (m_seen.contains(fault)) continue;
      m_seen.insert(fault);
      m_faults << where + u": "_qs + fault;
    }
  }

  // A screen of 1024 x 768 or more holds the whole main window, with every
  // page made so far: nothing of it is out of sight behind a scroll bar or
  // past the screen's edge.
  QStringList WholeOnALargeScreen() const {
    const QRect free = m_window->screen()->availableGeometry();
    if (free.width() < 1024 || free.height() < 738) return {};
    QStringList faults;
    if (m_window->ScrollArea() != nullptr) {
      const QSize need = m_window->ScrollArea()->widget()->minimumSizeHint();
      faults << QStringLiteral("the window scrolls on a %1x%2 screen: its contents need %3x%4")
                    .arg(free.width())
                    .arg(free.height())
                    .arg(need.width())
                    .arg(need.height());
    }
    const QRect frame = m_window->frameGeometry();
    if (!free.contains(frame))
      faults << QStringLiteral("the window, %1x%2 at %3,%4, reaches beyond the screen")
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(frame.x())
                    .arg(frame.y());
    return faults;
  }

  // Pictures the window and looks for every fault in it.
  void Look(QWidget* window, const QString& name) {
    // The charts of pages built since the histories were given draw them.
    for (CAbstractProtectStatsWidget* stats : window->findChildren<CAbstractProtectStatsWidget*>())
      stats->UpdateChart();
    for (CCleanStatsWidget* stats : window->findChildren<CCleanStatsWidget*>()) stats->UpdateChart();
    Settle();
    const QImage shot = Screenshot(window, RunGroup() + u'/' + m_skin, name);
    if (shot.isNull()) {
      m_faults << name + u": never showed"_qs;
      return;
    }
    // A dialog lies wholly on the screen's free area: a part beyond it can
    // be neither read nor reached.
    if (window != m_window.get() && window->isWindow() &&
        !window->screen()->availableGeometry().contains(window->frameGeometry())) {
      const QRect frame = window->frameGeometry(), free = window->screen()->availableGeometry();
      Note(name, {QStringLiteral("%1x%2 at %3,%4 reaches beyond the screen's free %5x%6")
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(free.width())
                      .arg(free.height())});
    }
    const QList<PaintedText> painted = PaintedTexts(window);
    Note(name, CutWidgetTexts(window));
    Note(name, CutPaintedTexts(painted));
    // A chart's title bar is not repeated by a label beside it.
    for (const CBarChartWidget* chart : window->findChildren<CBarChartWidget*>()) {
      if (!chart->isVisible() || chart->Title().isEmpty()) continue;
      for (const QLabel* label : chart->parentWidget()->findChildren<QLabel*>())
        if (label->isVisible() &&
            QTextDocumentFragment::fromHtml(label->text()).toPlainText().trimmed() == chart->Title())
          Note(name, {u"the chart title \""_qs + chart->Title() + u"\" is shown twice"_qs});
    }
    // The section banners of one page start at one left edge.
    QStringList lefts;
    // (The banner class has no meta-object of its own: findChildren would
    // take every widget for one.)
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
      const auto* banner = dynamic_cast<const CGradientWizardBanner*>(widget);
      const QString left = banner ? QString::number(banner->mapTo(window, QPoint()).x()) : QString();
      if (banner && banner->isVisible() && !lefts.contains(left)) lefts << left;
    }
    if (lefts.size() > 1) Note(name, {u"section banners start at x = "_qs + lefts.join(u", "_qs)});
    Note(name, LowContrastTexts(window, shot, painted));
    Note(name, FaintCheckBoxes(window, shot));
    Note(name, SameCheckMarks(window));
    Note(name, StrayIndexWidgets(window));
    Note(name, SqueezedWidgets(window));
    // The page's own scroll areas, in the main window: on a screen too
    // small for the whole window the window itself scrolls.
    Note(name,
         SidewaysScrollBars(window == m_window.get() ? window->findChild<CCentralWidget*>()->currentWidget() : window));
    if (window == m_window.get()) Note(name, WholeOnALargeScreen());
    Note(name, UnnamedControls(window));
    Note(name, AccessKeyFaults(window));
    Note(name, ReaderNameFaults(window));
    Note(name, TabOrderFaults(window));
    if (qobject_cast<QDialog*>(window) && !HasDefaultButton(window)) Note(name, {u"no default button"_qs});
    Note(name, EnabledLookingDisabled(window, &m_disabledTried));
    window->activateWindow();
    if (QTest::qWaitForWindowActive(window)) Note(name, UnmarkedFocus(window, &m_focusTried));
  }

  // Each tab of each tab widget shown under `root`, and the tab widgets
  // inside them.
  void LookAtTabs(QWidget* window, QWidget* root, const QString& name) {
    for (QTabWidget* tabs : root->findChildren<QTabWidget*>()) {
      if (!tabs->isVisible()) continue;
      // Only the outermost shown tab widgets; the inner ones are walked
      // from their tab.
      bool inner = false;
      for (QWidget* up = tabs->parentWidget(); up != root && up != nullptr; up = up->parentWidget())
        if (qobject_cast<QTabWidget*>(up)) inner = true;
      if (inner) continue;
      const int current = tabs->currentIndex();
      for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        const QString here = name + u'-' + tabs->tabText(tab).remove(u'&').simplified().replace(u' ', u'_');
        Look(window, here);
        LookAtTabs(window, tabs->widget(tab), here);
      }
      tabs->setCurrentIndex(current);
    }
  }

  // A dialog shown over the main window, pictured in each of its tabs.
  void LookAtDialog(QDialog* dialog, const QString& name) {
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    Look(dialog, name);
    LookAtTabs(dialog, dialog, name);
  }

  // The dialog's frame centred on the main window's (within a few pixels
  // of rounding and frame).
  void ExpectCentred(QWidget* dialog, const QString& name) {
    Settle();
    const QPoint offset = dialog->frameGeometry().center() - m_window->frameGeometry().center();
    const QRect screen = m_window->screen()->availableGeometry();
    // A dialog larger than the room left on the screen is moved inside it.
    if (!screen.contains(m_window->frameGeometry())) return;
    if (std::abs(offset.x()) > 4 || std::abs(offset.y()) > 4)
      m_faults
          << QStringLiteral("%1: opens %2,%3 off the main window's centre").arg(name).arg(offset.x()).arg(offset.y());
  }

  // On a screen too small for it, only a dialog's contents scroll: its
  // buttons stay whole in sight, outside every scroll area.
  void ExpectButtonsInSight(QDialog* dialog, const QString& name) {
    Settle();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      const QString text = button->text().remove(u'&');
      static const QStringList kDialogButtons = {u"OK"_qs,     u"Cancel"_qs, u"Next>"_qs,
                                                 u"Start>"_qs, u"<Back"_qs,  u"Finish"_qs};
      if (!kDialogButtons.contains(text)) continue;
      for (QWidget* up = button->parentWidget(); up && up != dialog; up = up->parentWidget())
        if (qobject_cast<QScrollArea*>(up)) m_faults << name + u": \""_qs + text + u"\" scrolls with the page"_qs;
      if (button->visibleRegion().boundingRect() != button->rect())
        m_faults << name + u": \""_qs + text + u"\" is cut"_qs;
    }
  }

  // A page keeps the window at the size it had, unless its contents need
  // more: a page's wish for room (a wide tree's) does not grow it.
  void ExpectWindowSize(const QSize& size, const QString& name) {
    Settle();
    if (m_window->size() != size.expandedTo(m_window->minimumSizeHint()))
      m_faults << QStringLiteral("%1: the window grew from %2x%3 to %4x%5")
                      .arg(name)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(m_window->width())
                      .arg(m_window->height());
  }

  void WalkMainWindow() {
    CMainWindow* window = m_window.get();
    Settle();
    const QSize size = window->size();
    const struct {
      int area;
      const char* name;
    } areas[] = {
        {AreaHome, "home"},       {AreaOptimize, "optimise"}, {AreaClean, "registry"}, {AreaFreeSpace, "free-space"},
        {AreaProtect, "privacy"}, {AreaTweak, "tweaks"},      {AreaAuto, "helmsway"}};
    for (const auto& area : areas) {
      GetApp()->SetPane(area.area);
      const QString name = QString::fromLatin1(area.name);
      if (area.area == AreaProtect) {
        for (const auto& [section, part] :
             {std::pair{int(SectionTraces), "-traces"}, {int(SectionShredder), "-shredder"}}) {
          GetApp()->Traces().SetProtectSection(section);
          Look(window, name + QString::fromLatin1(part));
          LookAtTabs(window, window, name + QString::fromLatin1(part));
          ExpectWindowSize(size, name + QString::fromLatin1(part));
        }
        continue;
      }
      Look(window, name);
      LookAtTabs(window, window, name);
      ExpectWindowSize(size, name);
    }
    GetApp()->SetPane(AreaHome);
  }

  void WalkDialogs() {
    CMainWindow* window = m_window.get();
    {
      COptionsNotebook notebook(OptionsNotebookPartsOf(*GetApp()), window, {});
      notebook.show();
      QVERIFY(QTest::qWaitForWindowExposed(&notebook));
      ExpectCentred(&notebook, u"options"_qs);
      QSize first;
      QTreeWidgetItemIterator item(notebook.Tree());
      for (int pane = 0; *item; ++item, ++pane) {
        notebook.Tree()->setCurrentItem(*item);
        const QString name = u"options-"_qs + (*item)->text(0).simplified().replace(u' ', u'_');
        Look(&notebook, name);
        ExpectButtonsInSight(&notebook, name);
        LookAtTabs(&notebook, &notebook, name);
        if (pane == 0) first = notebook.size();
        if (notebook.size() != first)
          m_faults << QStringLiteral("%1: the dialog is %2x%3, the first pane's %4x%5")
                          .arg(name)
                          .arg(notebook.width())
                          .arg(notebook.height())
                          .arg(first.width())
                          .arg(first.height());
      }
      notebook.reject();
    }
    {
      GetApp()->Optimize().SetSelectedDrives({u"G:\\"_qs.toStdU16String()});
      bool shown = false;
      ShowDrivePropertiesDialog(window,
                                DriveSettingsSources{&GetApp()->Optimize().Engine(), GetApp()->ModelSet().Defrager()},
                                [&](QDialog& dialog) {
                                  QTimer::singleShot(0, &dialog, [&] {
                                    shown = true;
                                    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                                    ExpectCentred(&dialog, u"drive-settings"_qs);
                                    // At its smallest, as a user may leave it.
                                    dialog.resize(dialog.minimumSize());
                                    LookAtDialog(&dialog, u"drive-settings"_qs);
                                    dialog.reject();
                                  });
                                });
      QVERIFY(shown);
    }
    {
      CDirectoryViewer viewer(u"G:\\"_qs, EngineFragmentCounter(&GetApp()->Optimize().Engine()), GetApp()->Settings(),
                              window);
      viewer.show();
      QVERIFY(QTest::qWaitForWindowExposed(&viewer));
      ExpectCentred(&viewer, u"selected-files"_qs);
      LookAtDialog(&viewer, u"selected-files"_qs);
      viewer.reject();
    }
    {
      CCleanupWizardDlg wizard(CleanupWizardPartsOf(*GetApp()), false, window);
      wizard.show();
      QVERIFY(QTest::qWaitForWindowExposed(&wizard));
      for (int page = 0; page < wizard.Pages()->count(); ++page) {
        wizard.Pages()->setCurrentIndex(page);
        Look(&wizard, u"wizard-"_qs + QString::number(page));
        ExpectButtonsInSight(&wizard, u"wizard-"_qs + QString::number(page));
        // The start page's choice of all or none is in sight unscrolled.
        for (const QPushButton* all : wizard.Pages()->currentWidget()->findChildren<QPushButton*>())
          if (all->isVisible() && all->objectName().endsWith(u"electAll"_qs) &&
              all->visibleRegion().boundingRect() != all->rect())
            m_faults << u"wizard-"_qs + QString::number(page) + u": \""_qs + all->text().remove(u'&') +
                            u"\" is out of sight"_qs;
      }
      wizard.Pages()->setCurrentIndex(0);
      wizard.reject();
    }
    const std::pair<const char*, std::function<QDialog*()>> dialogs[] = {
        {"support", [window] { return new CSupportWidget(*GetApp(), window); }},
        {"log-view", [window] { return new CLogViewDlg(&GetApp()->Agent(), window); }},
        {"legend-colours", [window] { return new CLegendColorDlg(OptimizePartsOfApp(), window); }},
        {"find-file", [window] { return new CFindFileDialog(u"Find"_qs, u"G:\\"_qs, window); }},
        {"duplicate-folders",
         [window] {
           return new CSelectiveDuplicateScanDialog({GetApp()->Duplicates(), GetApp()->Settings(), AppDriveNames()},
                                                    window);
         }},
        {"folder-choice",
         [window] { return new CSingleDirSelectDialog(window, u"Select Folder"_qs, AppDriveNames()); }},
        {"about", [window] { return new CAboutDlg(window); }},
    };
    for (const auto& [name, make] : dialogs) {
      std::unique_ptr<QDialog> dialog(make());
      LookAtDialog(dialog.get(), QString::fromLatin1(name));
      dialog->reject();
    }
  }

  void Walk(int skin) {
    m_skin = QString::fromLatin1(kSkinNames[skin]);
    m_faults.clear();
    m_seen.clear();
    m_focusTried.clear();
    m_disabledTried.clear();
    GetApp()->SetSkin(static_cast<uint32_t>(skin));
    WalkMainWindow();
    const QStringList window = m_faults;
    m_faults.clear();
    WalkDialogs();
    const QStringList dialogs = m_faults;
    // Qt Test shortens a failure's message: each fault gets its own line.
    for (const QString& fault : window + dialogs) qWarning("%s: %s", qPrintable(m_skin), qPrintable(fault));
    QVERIFY2(window.isEmpty(),
             qPrintable(QString::number(window.size()) + u" faults of the main window, listed above"_qs));
    QVERIFY2(dialogs.isEmpty(),
             qPrintable(QString::number(dialogs.size()) + u" faults of the dialogs, listed above"_qs));
  }

 private slots:
  void initTestCase() {
    connect(&m_boxWatch, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      m_boxes << box->windowTitle() + u'|' + box->text();
      box->done(QMessageBox::Ok);
    });
    m_boxWatch.start(100);
    m_window = std::make_unique<CMainWindow>();
    GetApp()->SetMainWindow(m_window.get());
    m_window->PlaceOnScreen();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!GetApp()->ModelSet().Defrager()->drives.empty(), 60000);
    GiveTheChartsAHistory();
  }

  // The window lies wholly on the screen it is on; where its contents are
  // larger than the screen it fills the screen and scrolls them.
  void theWindowFitsItsScreen() {
    Settle();
    const QRect available = m_window->screen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.width())
                                                       .arg(available.height())));
    if (m_window->ScrollArea() != nullptr) {
      QVERIFY2(frame.width() * 100 >= available.width() * 95 && frame.height() * 100 >= available.height() * 95,
               qPrintable(QStringLiteral("frame %1x%2 on %3x%4")
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(available.width())
                              .arg(available.height())));
    }
    QVERIFY(!Screenshot(m_window.get(), RunGroup(), u"window"_qs).isNull());
    // The upper panel's buttons and the status line are in sight without
    // scrolling, on any screen.
    for (const char* name : {"skinButton", "optionButton", "helpButton"}) {
      auto* button = m_window->findChild<QPushButton*>(QString::fromLatin1(name));
      QVERIFY(button);
      QVERIFY2(button->visibleRegion().boundingRect() == button->rect(), name);
    }
    QWidget* status = m_window->findChild<CCustomStatusBar*>();
    QVERIFY(status);
    QVERIFY2(status->visibleRegion().boundingRect() == status->rect(),
             qPrintable(QStringLiteral("the status line shows %1 of its %2 pixels' height")
                            .arg(status->visibleRegion().boundingRect().height())
                            .arg(status->height())));
  }

  // Tab goes as the eye does: the upper panel's buttons left to right,
  // then the navigation column, then the page.
  void tabFollowsTheVisualOrder() {
    auto* panel = m_window->findChild<CUpperPanel*>();
    QVERIFY(panel);
    const auto next = [](QWidget* from) {
      for (QWidget* widget = from->nextInFocusChain(); widget != from; widget = widget->nextInFocusChain())
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) return widget;
      return from;
    };
    auto* skins = panel->findChild<QPushButton*>(u"skinButton"_qs);
    QVERIFY(skins);
    QWidget* options = next(skins);
    QCOMPARE(options->objectName(), u"optionButton"_qs);
    QWidget* help = next(options);
    QCOMPARE(help->objectName(), u"helpButton"_qs);
    QWidget* navigation = next(help);
    QVERIFY2(navigation->parentWidget() &&
                 QByteArray(navigation->parentWidget()->metaObject()->className()).contains("Pane"),
             navigation->metaObject()->className());
  }

  // The upper panel's menus and a Learn More tip: in the reader's tree
  // while open, each menu entry with a key of its own.
  void popupsAreReadWhileOpen() {
    GetApp()->SetPane(AreaHome);
    Settle();
    QStringList faults;
    for (const char* name : {"skinButton", "helpButton"}) {
      auto* button = m_window->findChild<QPushButton*>(QString::fromLatin1(name));
      QVERIFY(button && button->menu());
      button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
      QVERIFY(QTest::qWaitForWindowExposed(button->menu()));
      if (!InReaderTree(button->menu()))
        faults << QString::fromLatin1(name) + u"'s menu is not in the reader's tree"_qs;
      for (const QString& fault : MenuAccessKeyFaults(button->menu()))
        faults << QString::fromLatin1(name) + u": "_qs + fault;
      button->menu()->close();
    }
    CClickHereWidget* link = nullptr;
    for (CClickHereWidget* candidate : m_window->findChildren<CClickHereWidget*>())
      if (candidate->isVisible()) link = candidate;
    QVERIFY2(link, "no Learn More link on the home page");
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Return);
    QWidget* tip = nullptr;
    QTRY_VERIFY((tip = QApplication::activePopupWidget()) != nullptr);
    if (!InReaderTree(tip)) faults << u"the Learn More tip is not in the reader's tree"_qs;
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(tip);
        !read || read->text(QAccessible::Name).isEmpty())
      faults << u"the Learn More tip has no name"_qs;
    tip->close();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_qs)));
  }

  void theBlueSkinLooksRight() { Walk(0); }
  void theGreySkinLooksRight() { Walk(1); }
  void theBlackSkinLooksRight() { Walk(2); }

  void cleanupTestCase() {
    GetApp()->SetSkin(0);
    m_window.reset();
  }
};

CALVORIX_TEST_CLASS_MAIN(LooksScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("looks-screen");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  InstallMainWindowParts();
  CApp app(argc, argv);
  InstallKeyboardAccess();
  LooksScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LooksScreenTest.moc"
