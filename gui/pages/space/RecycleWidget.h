// CRecycleWidget: the free-space pane: the tabs "Maximize Free Space"
// (temporary files and the recycle bin), "Duplicate File Remover" and
// "Space Explorer". Built the first time it is shown; it tells the
// controller which tab is current and routes the free-space family of
// broadcasts (sections 1, 2 and 4) to the tab they concern, switching that
// tab between running and idle.
#pragma once

#include <QFrame>
#include <QTabWidget>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"
#include "gui/pages/space/RecycleWidgetParts.h"

class CDuplicatesWidget;
class CEngineNotice;
class CFileLightWidget;
class CTempRecycleWidget;

class CRecycleWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CRecycleWidget(const CRecycleWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CRecycleWidget() override;

  void BuildContents();
  void ResetFreeSpaceTab(int subpage);
  // 0/1 a run of the temp/recycle or duplicates page started, 2/3 stopped,
  // 4/5 results ready, 6/7 advice ready.
  void ApplyState(int state);

  bool IsBuilt() const { return m_built; }
  bool IsExplorerActivated() const { return m_explorerActivated; }
  QTabWidget* Tabs() const { return m_tabs; }
  CTempRecycleWidget* TempRecyclePage() const { return m_tempRecycle; }
  CDuplicatesWidget* DuplicatesPage() const { return m_duplicates; }
  CFileLightWidget* SpaceExplorer() const { return m_explorer; }
  CEngineNotice* EngineNotice() const { return m_engineNotice; }

  void UpdateSpace(int section, unsigned flags) override;
  void SpaceStarted(int section) override;
  void SpaceStopped(int section) override;
  void SpaceAdviceReady(int section) override;
  void SpaceResultsReady(int section) override;
  void ScheduleChanged() override;
  void EngineStateChanged() override;
  void HealthChanged(unsigned areas) override;

 public slots:
  void OnTabChanged(int index);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }

  CRecycleWidgetParts m_parts;
  CFileLightWidget* m_explorer = nullptr;
  QTabWidget* m_tabs = nullptr;
  CTempRecycleWidget* m_tempRecycle = nullptr;
  CDuplicatesWidget* m_duplicates = nullptr;
  QWidget* m_explorerHost = nullptr;
  CEngineNotice* m_engineNotice = nullptr;
  bool m_explorerActivated = false;
  bool m_built = false;
};
