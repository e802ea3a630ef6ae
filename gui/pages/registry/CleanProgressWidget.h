// CCleanProgressWidget: the registry cleaner's progress page, the progress
// bar while a run goes on and the result page otherwise, both refreshed
// from the registry model.
#pragma once

#include "gui/foundation/ProcessProgressWidget.h"

class CModelCleanRegistry;
class IRegistryController;

class CCleanProgressWidget : public CProcessProgressWidget {
  Q_OBJECT

 public:
  CCleanProgressWidget(IRegistryController& registry, const CModelCleanRegistry& model, QWidget* results_page,
                       bool with_stop_button, bool compact, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void RefreshProgress() override;
  void Stop() override;

 private:
  IRegistryController& m_registry;
  const CModelCleanRegistry& m_model;
};
