// What the pane stack asks of a main pane: a frame that is a view and takes
// the main window's animation tick. A pane whose page is not built yet is a
// plain CMainPane, an empty frame; a pane may also be given the step that
// builds its page, which then runs the first time the pane is shown or
// asked for.
#pragma once

#include <QFrame>
#include <functional>

#include "gui/foundation/View.h"

class QShowEvent;

class CMainPane : public QFrame, public IView {
  Q_OBJECT

 public:
  explicit CMainPane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Holds back the page: `build` fills this frame later, once.
  void DeferPage(std::function<void(CMainPane*)> build);
  // Builds a held-back page now; nothing when there is none.
  void EnsurePage();
  bool IsPageDeferred() const { return static_cast<bool>(m_buildPage); }

 signals:
  void OnAnimate();
  // A held-back page was made (and the layouts up to the window told).
  void PageMade();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void(CMainPane*)> m_buildPage;
};
