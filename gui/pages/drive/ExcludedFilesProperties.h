// CExcludedFilesProperties: the drive settings dialog's page of the files
// and folders of one drive the engine must never move. The drive is a
// lazily listed tree with a check box per item; a fully checked folder is
// stored as its own path. The engine's unmovable files come with the list
// marked by a leading "?": they show checked and locked, and are never
// written back (the engine adds them itself).
#pragma once

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/AdvancedDrivePage.h"

class QTreeWidget;
class QTreeWidgetItem;
class CAccLabel;
class CClickHereWidget;

class CExcludedFilesProperties : public CAdvancedDrivePage, public CTranslatable {
  Q_OBJECT

 public:
  // Item data: the placeholder of a folder not listed yet, and the engine's
  // fixed entries.
  static constexpr int kPlaceholderRole = Qt::UserRole + 1;
  static constexpr int kFixedRole = Qt::UserRole + 2;

  explicit CExcludedFilesProperties(const DriveSettingsSources& sources, QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = {});

  QTreeWidget* Tree() const { return m_tree; }
  QString GetItemPath(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* FindItemByPath(const QString& path);
  // The paths Save writes, in tree order.
  TStringList CheckedPaths() const;
  static bool IsPlaceholder(const QTreeWidgetItem* item);
  static bool IsFixed(const QTreeWidgetItem* item);

 public:
  using CAdvancedDrivePage::Save;

 public slots:
  HRESULT Load(TStringList keys) override;
  HRESULT Load(std::u16string key) override;
  HRESULT Save(std::u16string key) override;
  void TreeItemExpanded(QTreeWidgetItem* item);
  void TreeItemChanged(QTreeWidgetItem* item);
  void TreeItemCollapse(QTreeWidgetItem* item);

 private:
  void SetPlaceholder(QTreeWidgetItem* item, bool remove);
  bool IsPopulated(const QTreeWidgetItem* item) const;
  void UpdateParentCheckStates(QTreeWidgetItem* item);
  void SetChildCheckStates(QTreeWidgetItem* item, bool checked);
  QTreeWidgetItem* FindChildItem(const QString& name, QTreeWidgetItem* parent);
  void ApplyExcludedList(const TStringList& list);
  void CollectCheckedPaths(TStringList& list, const QTreeWidgetItem* item) const;
  // Lists the folder under the item once.
  void Populate(QTreeWidgetItem* item);

  CClickHereWidget* m_learnMore;
  CAccLabel* m_infoIcon;
  CAccLabel* m_explanation;
  QTreeWidget* m_tree;
  bool m_updating = false;
};
