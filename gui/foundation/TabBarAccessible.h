// A tab bar as a screen reader reads it: its tabs as page tabs, the
// current one selected, and focused only while the bar itself has the
// focus (Qt's own tabs say focused for the current tab wherever the focus
// is, so a reader heard two objects focused). InstallReaderAccess
// installs it for every tab bar of the program.
#pragma once

#include <QAccessibleWidget>
#include <QList>

class QTabBar;

class CTabBarAccessible : public QAccessibleWidget {
 public:
  explicit CTabBarAccessible(QTabBar* bar);
  ~CTabBarAccessible() override;

  QTabBar* Bar() const;

  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  QString text(QAccessible::Text kind) const override;

 private:
  mutable QList<QAccessible::Id> m_tabs;
};
