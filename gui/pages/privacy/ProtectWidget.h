// CProtectWidget: the privacy pane: the "Erase Traces" and "File Shredder"
// tabs, built on first show. It tells the controller which tab is current,
// readies a tab whose tool is idle and routes the privacy broadcasts to
// the tab their pane code names (8 erase traces, 15 file shredder).
#pragma once

#include <QFrame>
#include <QTabWidget>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CFileShredderWidget;
class CModelSet;
class CProtectMainWidget;
class IController;
class ITracesController;
class QSettings;

// What the window that makes the pane hands it, and the pane hands on to
// its two pages: the privacy area's controller, the models it shows and the
// program's settings, where the splitters' places are kept.
struct CProtectWidgetParts {
  ITracesController& traces;
  CModelSet& models;
  QSettings& settings;
  // What the "When to do it" line opens the Helmsway pane through.
  IController& controller;
};

class CProtectWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CProtectWidget(const CProtectWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void Initialize();
  void ReadyIfIdle(int pane);
  bool IsInitialized() const { return m_initialized; }
  QTabWidget* Tabs() const { return m_tabs; }
  CProtectMainWidget* ErasePage() const { return m_erase; }
  CFileShredderWidget* ShredderPage() const { return m_shredder; }

  void UpdateProtect(unsigned flags, int section) override;
  void ProtectStarted(int mode, int section) override;
  void ProtectStopped(int section) override;
  void ProtectCompleted(int section) override;
  void TraceAdviceReady() override;
  void ScheduleChanged() override;
  void HealthChanged(unsigned areas) override;

 public slots:
  void OnSubpaneChanged(int current);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CProtectWidgetParts m_parts;
  QTabWidget* m_tabs = nullptr;
  CFileShredderWidget* m_shredder = nullptr;
  CProtectMainWidget* m_erase = nullptr;
  bool m_shredderPrepared = false;
  bool m_initialized = false;
};
