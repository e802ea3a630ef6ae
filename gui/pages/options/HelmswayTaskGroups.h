// Two read-only summaries of one task of the maintenance schedule:
// CHelmswayOptionsGroup names the optimisation method, CHelmswayDriveGroup
// lists the drives a task works on. Each update rebuilds the content from
// nothing.
#pragma once

#include <QList>
#include <QWidget>
#include <cstdint>

#include "common/schedule/VolumeSelection.h"
#include "gui/foundation/Translation.h"

class CAccLabel;
class CHelmswayOptionLabel;

class CHelmswayOptionsGroup : public QWidget, public CTranslatable {
 public:
  explicit CHelmswayOptionsGroup(QWidget* parent = nullptr);
  ~CHelmswayOptionsGroup() override;

  // One line for the method (analyse before defragment only before
  // Stratify before consolidation), and "Optimize System Files" below it
  // when the offline pass is on.
  void SetMethods(std::uint32_t methods);

 private:
  void Clear();
  void Build();

  std::uint32_t m_methods = 0;
  CHelmswayOptionLabel* m_methodLabel = nullptr;
  CHelmswayOptionLabel* m_systemFilesLabel = nullptr;
};

class CHelmswayDriveGroup : public QWidget, public CTranslatable {
 public:
  explicit CHelmswayDriveGroup(QWidget* parent = nullptr);
  ~CHelmswayDriveGroup() override;

  // "All Drives" for any mode but 2; for mode 2 the heading "Selected
  // Drives:" over one line per volume name, or "No Drive Selected".
  void SetSelection(const CVolumeSelection& selection);

  const QList<CHelmswayOptionLabel*>& Labels() const { return m_labels; }
  CAccLabel* Heading() const { return m_heading; }

 private:
  void Clear();
  void BuildLabels(const CVolumeSelection& selection);
  void BuildLayout();

  QList<CHelmswayOptionLabel*> m_labels;
  std::int32_t m_mode = CVolumeSelection::kListedDrives;
  CAccLabel* m_heading = nullptr;
};
