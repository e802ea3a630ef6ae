// The cleanup wizard's first and last pages: one section per maintenance
// area (registry, free space, traces, optimisation) with a title banner,
// the area's health as an icon and a text, and a "Learn More" link. On the
// start page each section has a check box choosing the areas the wizard
// visits, with "Select All" and "Unselect All"; Ready(bool) says whether
// any area is chosen. The finish page shows the statuses after the work.
#pragma once

#include <QWidget>

#include "gui/clients/HealthStatus.h"
#include "gui/foundation/Translation.h"

class CAccLabel;
class CClickHereWidget;
class CModelSet;
class IHealthController;
class QCheckBox;

class CCleanupWizardStartFinishPageSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStatusTextMinimumWidth = 500;

  CCleanupWizardStartFinishPageSection(bool withCheckBox, const QString& title, const QString& imageName,
                                       const QString& helpKey, const QString& checkBoxText, QWidget* parent = nullptr,
                                       Qt::WindowFlags flags = {});

  // True without a check box (the finish page visits nothing).
  bool IsChecked() const;
  // No click: Clicked() is not sent.
  void SetChecked(bool checked);
  void SetStatus(HealthStatus status, const QString& text);

  CAccLabel* StatusText() const { return m_text; }
  QCheckBox* CheckBox() const { return m_check; }

 signals:
  void Clicked();

 private:
  CClickHereWidget* m_help = nullptr;
  CAccLabel* m_icon = nullptr;
  CAccLabel* m_text = nullptr;
  QCheckBox* m_check = nullptr;
};

class CCleanupWizardStartFinishPage : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  enum Section { SectionRegistry = 0, SectionFreeSpace = 1, SectionTraces = 2, SectionOptimization = 3 };
  static constexpr int kSectionCount = 4;

  // The areas' health is had evaluated by `health` and read from the
  // model set's home model.
  CCleanupWizardStartFinishPage(IHealthController& health, const CModelSet& models, bool showHealth, bool startForm,
                                QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Has the areas' health evaluated afresh and shows it; on the start page
  // an area in excellent health is left unticked. Without health every
  // area is ticked and no status shown.
  void UpdateStatus(bool showHealth);
  bool IsSectionChecked(int index) const;

  CCleanupWizardStartFinishPageSection* SectionAt(int index) const { return m_sections[index]; }

 signals:
  void Ready(bool anyChosen);

 public slots:
  void OnClick();
  void OnSelectAll();
  void OnUnselectAll();

 private:
  IHealthController& m_health;
  const CModelSet& m_models;
  CCleanupWizardStartFinishPageSection* m_sections[kSectionCount] = {};
};
