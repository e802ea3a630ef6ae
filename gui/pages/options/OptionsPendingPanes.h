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

class COptionsRecycler : public COptionsPendingPane {
 public:
  COptionsRecycler(QWidget* parent, Qt::WindowFlags flags)
      : COptionsPendingPane("Reclaim Free Space", parent, flags) {}
  HRESULT Load(CNq2ConfigurationInterface&) { return S_OK; }
  HRESULT Save(CNq2ConfigurationInterface&) { return S_OK; }
};

class COptionsProtector : public COptionsPendingPane {
 public:
  COptionsProtector(QWidget* parent, Qt::WindowFlags flags) : COptionsPendingPane("Erase All Traces", parent, flags) {}
  HRESULT Load() { return S_OK; }
  HRESULT Save() { return S_OK; }
};
