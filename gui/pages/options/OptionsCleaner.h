// COptionsCleaner: the notebook's "TidySweep Registry" pane: the folder in
// which the registry cleaner keeps its rollback file, set through the
// cleaner the agent hosts (which decides who may change it).
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CNq2ConfigurationInterface;
class IRegistryController;
class QLineEdit;
class QPushButton;

class COptionsCleaner : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsCleaner(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsCleaner() override;

  // The client is not used: the folder is the registry cleaner's.
  HRESULT Load(CNq2ConfigurationInterface& configuration);
  // An empty field is refused (ERROR_BAD_PATHNAME) rather than stored as a
  // rollback file in the root of no drive.
  HRESULT Save(CNq2ConfigurationInterface& configuration);
  // Shows `folder` as the pane shows a chosen one: native separators.
  void SetChosenFolder(const QString& folder);

  QLineEdit* PathField() const { return m_pathField; }

 public slots:
  void RestoreDefaults();
  void OnBrowse();

 private:
  IRegistryController& m_registry;
  QLineEdit* m_pathField;
  QPushButton* m_browseButton;
  QPushButton* m_restoreButton;
};
