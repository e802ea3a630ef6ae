// The large right-hand area of the main window: the seven main panes in one
// stack, exactly one of them visible. It creates the panes, hands each to
// the view registration it is given, shows the pane the controller names
// (building its page first when the pane held it back) and passes the main
// window's animation tick on to the home pane.
#pragma once

#include <QStackedWidget>
#include <array>
#include <functional>

#include "gui/foundation/MainPane.h"
#include "gui/foundation/View.h"

class CCentralWidget : public QStackedWidget, public IView {
  Q_OBJECT

 public:
  // Registers one view with the application object.
  using ViewRegistration = std::function<void(IView*)>;

  // Makes the pane with a code (TMainPane) as a child of the stack; by
  // default an empty CMainPane until the pages supply their own.
  using PaneFactory = std::function<CMainPane*(int pane, QWidget* parent)>;

  explicit CCentralWidget(QWidget* parent = nullptr, const ViewRegistration& register_view = {},
                          const PaneFactory& make_pane = {});

  // Makes the pane with code `pane` current; any value that is not one of
  // the seven pane codes changes nothing.
  void SetPane(int pane) override;

  // The pane with code `pane`, null for any other value.
  QWidget* Pane(int pane) const;

  // Builds every page a pane still holds back.
  void BuildDeferredPages();

 signals:
  // Relayed to the home pane's OnAnimate().
  void OnAnimate();
  // A pane made the page it held back.
  void PageMade();

 private:
  CMainPane* m_home = nullptr;
  CMainPane* m_optimize = nullptr;
  CMainPane* m_clean = nullptr;
  CMainPane* m_recycle = nullptr;
  CMainPane* m_protect = nullptr;
  CMainPane* m_tweak = nullptr;
  CMainPane* m_auto = nullptr;
};
