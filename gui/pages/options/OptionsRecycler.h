// COptionsRecycler: the notebook's "Reclaim Free Space" pane: the folders in
// which the agent's temporary-file cleaner looks for temporary files. The
// list is read from the cleaner at Load and shown in long forms; Save
// writes it whole, each existing folder in its short (8.3) form, a missing
// one as shown. The cleaner decides who may change the list and which
// folders it takes; its refusal comes back to the notebook, which shows it.
//
// Restore Defaults discovers the users' temporary folders (loading the
// hives of users who are not logged on) before it returns: the list it
// leaves is the one OK saves, and nothing chosen after it is overwritten.
#pragma once

#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CNq2ConfigurationInterface;
class QListWidget;
class QPushButton;

class COptionsRecycler : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsRecycler(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsRecycler() override;

  HRESULT Load(CNq2ConfigurationInterface& configuration);
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  // Appends a folder unless the list holds it already (equal ignoring
  // case), which is refused with a warning. False when refused or empty.
  bool AddFolder(const QString& folder);
  // The drives of the drive-optimisation model, by their names ("C:\\").
  static std::vector<std::u16string> DefaultDrives(const CModelSet& models);
  // The default folders of the drives, long forms of existing folders.
  static QStringList DiscoverDefaults(const std::vector<std::u16string>& drives);
  // The texts Save hands the cleaner: each item's short form, or the item as
  // shown when the folder has none (it does not exist).
  std::vector<std::u16string> FoldersToSave() const;

  QListWidget* FolderList() const { return m_list; }
  QPushButton* RestoreButton() const { return m_restoreButton; }
  QPushButton* RemoveButton() const { return m_removeButton; }
  QPushButton* RemoveAllButton() const { return m_removeAllButton; }

 public slots:
  void RestoreDefaults();
  void OnAdd();
  void OnRemove();
  void OnRemoveAll();

 private:
  IFreeSpaceController& m_controller;
  const CModelSet& m_models;
  void UpdateButtons();

  QListWidget* m_list;
  QPushButton* m_addButton;
  QPushButton* m_removeButton;
  QPushButton* m_removeAllButton;
  QPushButton* m_restoreButton;
};
