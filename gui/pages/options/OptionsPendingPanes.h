// The notebook's panes whose settings are not offered yet: each holds its
// place in the tree and in the load and save orders; loading and saving
// succeed and change nothing, and there is no default to restore.
#pragma once

#include <QWidget>

#include "Translatable.h"
#include "win/core.h"

class CNq2ConfigurationInterface;

class COptionsPendingPane : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsPendingPane(const char* title, QWidget* parent, Qt::WindowFlags flags);

 public slots:
  void RestoreDefaults() {}
};

class COptionsDuplicate : public COptionsPendingPane {
 public:
  COptionsDuplicate(QWidget* parent, Qt::WindowFlags flags)
      : COptionsPendingPane("Duplicate File Remover", parent, flags) {}
  HRESULT Load(CNq2ConfigurationInterface&) { return S_OK; }
  HRESULT Save(CNq2ConfigurationInterface&) { return S_OK; }
};
