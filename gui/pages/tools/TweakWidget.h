// The system tweaks pane: the catalogue's three categories as tabs, built
// when the pane is first shown. It is a view of the program but registers
// with no controller: nothing it shows comes from one.
#pragma once

#include <QFrame>

#include "common/translation/Translatable.h"
#include "gui/foundation/View.h"

class CStyledTabWidget;
class CTweakPage;

class CTweakWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CTweakWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CTweakWidget() override;

  QSize sizeHint() const override { return {640, 480}; }
  CStyledTabWidget* Tabs() const { return m_tabs; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildOnce();

  bool m_built = false;
  CStyledTabWidget* m_tabs = nullptr;
  CTweakPage* m_performance = nullptr;
  CTweakPage* m_security = nullptr;
  CTweakPage* m_appearance = nullptr;
};
