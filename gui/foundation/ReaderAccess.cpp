#include "gui/foundation/ReaderAccess.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>

#include "gui/foundation/TabBarAccessible.h"
#include "gui/foundation/TableAccessible.h"

namespace {

// Windows that are open as popups and that no control holds as its own
// part (a combo box's list is the box's child).
QList<QWidget*> OpenPopups() {
  QList<QWidget*> popups;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowType() == Qt::Popup && !widget->inherits("QComboBoxPrivateContainer"))
      popups << widget;
  return popups;
}

// The application with its open popups among its children: Qt leaves
// popups out, so a reader that walks the tree never meets an open menu.
class CApplicationAccessible : public QAccessibleApplication {
 public:
  int childCount() const override { return QAccessibleApplication::childCount() + int(OpenPopups().size()); }

  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QWidget*> popups = OpenPopups();
    return index - windows < popups.size() ? QAccessible::queryAccessibleInterface(popups[index - windows]) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    const int index = QAccessibleApplication::indexOfChild(child);
    if (index >= 0 || child == nullptr) return index;
    const int popup = int(OpenPopups().indexOf(qobject_cast<QWidget*>(child->object())));
    return popup < 0 ? -1 : QAccessibleApplication::childCount() + popup;
  }
};

// The column's title of the cell that holds `widget` in an item view, if
// it lies in one.
QString CellColumnTitle(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    const auto* view = qobject_cast<const QAbstractItemView*>(up);
    if (view == nullptr || !view->viewport()->isAncestorOf(widget) || view->model() == nullptr) continue;
    const QModelIndex index = view->indexAt(widget->mapTo(view->viewport(), widget->rect().center()));
    if (!index.isValid()) return QString();
    return view->model()->headerData(index.column(), Qt::Horizontal).toString();
  }
  return QString();
}

// A combo box named by its label or its own name, its value read as its
// value. (Qt names a box by its value on this platform.)
class CComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit CComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
    addControllingSignal(QStringLiteral("activated(int)"));
  }

  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

  // A box that edits a table's cell is that cell's child.
  QAccessibleInterface* parent() const override {
    if (QAccessibleInterface* cell = CellHoldingEditor(Box())) return cell;
    return QAccessibleWidget::parent();
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    // Its own name, else its label's text.
    QString name = QAccessibleWidget::text(kind);
    if (name.isEmpty()) name = CellColumnTitle(Box());
    return name;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = Box()->view()->isVisible();
    state.editable = Box()->isEditable();
    state.readOnly = !Box()->isEditable();
    return state;
  }

  int childCount() const override { return Box()->isEditable() ? 2 : 1; }

  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
    if (index == 1 && Box()->isEditable()) return QAccessible::queryAccessibleInterface(Box()->lineEdit());
    return nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    if (child->object() == Box()->view()) return 0;
    if (Box()->isEditable() && child->object() == Box()->lineEdit()) return 1;
    return -1;
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
  }

  void doAction(const QString& action) override {
    if (action != QAccessibleActionInterface::showMenuAction() && action != QAccessibleActionInterface::pressAction())
      return;
    if (Box()->view()->isVisible())
      Box()->hidePopup();
    else
      Box()->showPopup();
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A push button as Qt reads it, whose access key is read while it is
// disabled too: Qt offers no action of a disabled button, and with it no
// key, so a reader says a greyed "Remove" has none.
class CPushButtonAccessible : public QAccessibleWidget {
 public:
  explicit CPushButtonAccessible(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button) {
    addControllingSignal(button->isCheckable() ? QStringLiteral("toggled(bool)") : QStringLiteral("clicked()"));
  }

  QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }

  QAccessible::Role role() const override {
    if (Button()->menu() != nullptr) return QAccessible::ButtonMenu;
    if (Button()->isCheckable()) return Button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    return QAccessible::Button;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Accelerator) {
      // A dialog's default button is pressed by Enter, which a reader says
      // first, as for any default button.
      if (Button()->isDefault()) return QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
      const QKeySequence own = Button()->shortcut();
      return (own.isEmpty() ? QKeySequence::mnemonic(Button()->text()) : own).toString();
    }
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    QString text = Button()->accessibleName();
    if (text.isEmpty()) {
      text = Button()->text();
      text.replace(u"&&"_qs, u"\x1"_qs).remove(u'&').replace(u"\x1"_qs, u"&"_qs);
    }
    return text;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = Button()->isCheckable();
    state.checked = Button()->isChecked();
    state.pressed = Button()->isDown();
    state.defaultButton = Button()->isDefault();
    state.hasPopup = Button()->menu() != nullptr;
    return state;
  }

  // The button's own action, offered while it is disabled as well (it
  // then does nothing), so that its key is read.
  QString OwnAction() const {
    if (Button()->menu() != nullptr) return showMenuAction();
    return Button()->isCheckable() ? toggleAction() : pressAction();
  }

  QStringList actionNames() const override { return QStringList{OwnAction()} + QAccessibleWidget::actionNames(); }

  void doAction(const QString& action) override {
    if (action != OwnAction()) return QAccessibleWidget::doAction(action);
    if (!Button()->isEnabled()) return;
    if (Button()->menu() != nullptr)
      Button()->showMenu();
    else
      Button()->animateClick();
  }

  QStringList keyBindingsForAction(const QString& action) const override {
    if (action == OwnAction()) return {QKeySequence::mnemonic(Button()->text()).toString()};
    return QAccessibleWidget::keyBindingsForAction(action);
  }
};

QAccessibleInterface* ReaderFactory(const QString& className, QObject* object) {
  if (object != nullptr && object == QCoreApplication::instance() && qobject_cast<QApplication*>(object))
    return new CApplicationAccessible;
  if (className == u"QComboBox"_qs && object != nullptr && object->isWidgetType())
    return new CComboBoxAccessible(static_cast<QComboBox*>(object));
  if (className == u"QPushButton"_qs && object != nullptr && object->isWidgetType())
    return new CPushButtonAccessible(static_cast<QPushButton*>(object));
  if (className == u"QTabBar"_qs && object != nullptr && object->isWidgetType())
    return new CTabBarAccessible(static_cast<QTabBar*>(object));
  if (className == u"QTableView"_qs && object != nullptr && object->isWidgetType())
    return new CTableAccessible(static_cast<QTableView*>(object));
  return nullptr;
}

// Turns Shift+F10 and the Menu key into a context menu at the focused item.
class CKeyboardMenuFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool menuKey = (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier) ||
                           (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
      if (!menuKey || !watched->isWidgetType() || QApplication::focusWidget() != watched) return false;
      OpenKeyboardContextMenu(static_cast<QWidget*>(watched));
      return true;
    }
    // The window system sends one of its own for the Menu key, ahead of
    // the key, at the mouse: the key opens the one menu.
    if (event->type() == QEvent::ContextMenu && event->spontaneous() && watched->isWidgetType() &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
      return true;
    return false;
  }
};

}  // namespace

void OpenKeyboardContextMenu(QWidget* focus) {
  if (focus == nullptr || !focus->isEnabled()) return;
  QWidget* target = focus;
  QPoint at = focus->rect().center();
  QContextMenuEvent::Reason reason = QContextMenuEvent::Keyboard;
  if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
    // At the focused cell where it shows, as a click there would be: on
    // the view's viewport.
    target = view->viewport();
    const QRect cell = view->visualRect(view->currentIndex()).intersected(target->rect());
    at = cell.isValid() ? cell.center() : QPoint(target->width() / 2, 0);
    reason = QContextMenuEvent::Mouse;
  } else if (const QRect cursor = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect(); cursor.isValid()) {
    at = cursor.center();
  }
  QContextMenuEvent event(reason, at, target->mapToGlobal(at), Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void NameByItsSubject(QAbstractButton* button, const QString& subject) {
  QString action = button->text();
  action.replace(u"&&"_qs, u"\x1"_qs).remove(u'&').replace(u"\x1"_qs, u"&"_qs);
  if (action.endsWith(u"..."_qs)) action.chop(3);
  QString what = subject.trimmed();
  if (what.endsWith(u':')) what.chop(1);
  button->setAccessibleName(what.trimmed() + u": "_qs + action.trimmed());
}

void InstallReaderAccess() {
  static CKeyboardMenuFilter* filter = nullptr;
  if (filter != nullptr || qApp == nullptr) return;
  // Qt asks the factories installed last first: this one goes after the
  // application's own.
  QAccessible::removeFactory(&ReaderFactory);
  QAccessible::installFactory(&ReaderFactory);
  // A reader may have asked for the application before: its object is
  // made anew.
  if (QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
      application != nullptr && dynamic_cast<CApplicationAccessible*>(application) == nullptr)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(application));
  filter = new CKeyboardMenuFilter(qApp);
  qApp->installEventFilter(filter);
}
