/*
 * Exposes a QTabBar to accessibility clients as a list of page tabs. CTabBarAccessible makes a
 * CTabAccessible for a tab position on first demand, registers it with Qt and keeps its id in
 * m_tabs; childAt, focusChild and text reach the tabs through child. A tab object holds just the
 * bar and an index and asks the bar at each question, so renaming, adding or removing tabs needs
 * no update here. The registered objects live until the destructor deletes them by id.
 */
#include "gui/foundation/TabBarAccessible.h"

#include <QPointer>
#include <QTabBar>

namespace {

// One tab of a bar, by its place; it reads the bar as it is now.
class CTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  CTabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

  int Index() const { return m_index; }

  // The QPointer turns null when the bar is destroyed, and the index can run past the end when
  // tabs are removed; the other queries test this before they use the bar's tab data.
  bool isValid() const override { return m_bar != nullptr && m_index < m_bar->count(); }
  // A tab is not a QObject, so Qt cannot find its interface through an object; CTabBarAccessible
  // registers it by hand instead.
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar); }
  QWindow* window() const override { return parent() != nullptr ? parent()->window() : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    QString text;
    switch (kind) {
      case QAccessible::Name:
        text = m_bar->accessibleTabName(m_index);
        if (text.isEmpty()) {
          text = m_bar->tabText(m_index);
          // Strips mnemonic marks but keeps escaped ampersands, which are parked as \x1 meanwhile:
          // "&Save && Close" becomes "&Save \x1 Close", then "Save \x1 Close", then "Save &
          // Close".
          text.replace(u"&&"_qs, u"\x1"_qs).remove(u'&').replace(u"\x1"_qs, u"&"_qs);
        }
        break;
      case QAccessible::Accelerator:
        text = QKeySequence::mnemonic(m_bar->tabText(m_index)).toString();
        break;
      case QAccessible::Description:
        text = m_bar->tabToolTip(m_index);
        break;
      case QAccessible::Help:
        text = m_bar->tabWhatsThis(m_index);
        break;
      default:
        break;
    }
    return text;
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    // tabRect is relative to the bar, while accessibility rectangles are in screen coordinates.
    return m_bar->tabRect(m_index).translated(m_bar->mapToGlobal(QPoint(0, 0)));
  }

  QAccessible::Role role() const override { return QAccessible::PageTab; }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    const bool current = m_bar->currentIndex() == m_index;
    state.selectable = true;
    state.selected = current;
    state.focusable = m_bar->focusPolicy() != Qt::NoFocus;
    // The current tab has the focus only while its bar has it.
    state.focused = current && m_bar->hasFocus();
    state.disabled = !m_bar->isEnabled() || !m_bar->isTabEnabled(m_index);
    // The last test catches a tab scrolled out of the bar's own area, which Qt still counts as a
    // visible tab.
    if (!m_bar->isVisible() || !m_bar->isTabVisible(m_index) || !m_bar->rect().intersects(m_bar->tabRect(m_index))) {
      state.invisible = true;
      state.offscreen = true;
    }
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The result is a void pointer, so the cast must pick the action base first; with two bases
    // its address differs from that of the object.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() && isValid() && m_bar->isTabEnabled(m_index)) m_bar->setCurrentIndex(m_index);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QTabBar> m_bar;
  int m_index;
};

}  // namespace

CTabBarAccessible::CTabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}

CTabBarAccessible::~CTabBarAccessible() {
  // Registration handed the tab objects to Qt's cache, so they are deleted through their ids and
  // not directly.
  for (const QAccessible::Id id : m_tabs) QAccessible::deleteAccessibleInterface(id);
}

QTabBar* CTabBarAccessible::Bar() const { return static_cast<QTabBar*>(widget()); }

int CTabBarAccessible::childCount() const { return Bar()->count(); }

QAccessibleInterface* CTabBarAccessible::child(int index) const {
  if (index < 0 || index >= Bar()->count()) return nullptr;
  // Fills the list without gaps so that position in m_tabs equals tab index: with an empty list,
  // child(2) makes tabs 0, 1 and 2, and a later child(1) reuses the second. Entries left over
  // after tabs are removed stay in the list, but the bounds check above keeps them from being
  // returned.
  while (m_tabs.size() <= index)
    m_tabs << QAccessible::registerAccessibleInterface(new CTabAccessible(Bar(), int(m_tabs.size())));
  return QAccessible::accessibleInterface(m_tabs[index]);
}

int CTabBarAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* tab = dynamic_cast<const CTabAccessible*>(child);
  // A null child, an object of another class, a tab of another bar and a tab whose place no longer
  // exists all give -1.
  if (tab == nullptr || tab->parent() != this || !tab->isValid()) return -1;
  return tab->Index();
}

QAccessibleInterface* CTabBarAccessible::childAt(int x, int y) const {
  // tabAt answers -1 for a point beside the tabs, which becomes null here.
  const int index = Bar()->tabAt(Bar()->mapFromGlobal(QPoint(x, y)));
  return index < 0 ? nullptr : child(index);
}

QAccessibleInterface* CTabBarAccessible::focusChild() const {
  return Bar()->hasFocus() && Bar()->currentIndex() >= 0 ? child(Bar()->currentIndex()) : nullptr;
}

QString CTabBarAccessible::text(QAccessible::Text kind) const {
  // The bar is read by its current tab, as Qt reads it.
  if (kind == QAccessible::Name && Bar()->accessibleName().isEmpty() && Bar()->currentIndex() >= 0) {
    // Going through child gives the name with its mnemonic marks removed; a name set on the bar
    // itself takes precedence over it.
    QAccessibleInterface* current = child(Bar()->currentIndex());
    return current != nullptr ? current->text(kind) : QString();
  }
  return QAccessibleWidget::text(kind);
}
