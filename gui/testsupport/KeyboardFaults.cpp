#include "gui/testsupport/KeyboardFaults.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <tuple>

namespace {

QString Name(const QObject* object, const QString& text) {
  QString name = QString::fromLatin1(object->metaObject()->className());
  if (!object->objectName().isEmpty()) name += u'#' + object->objectName();
  return name + u" \""_qs + QString(text).remove(u'&').simplified() + u'"';
}

// The key a Qt text marks, upper case; a null QChar without one.
QChar KeyOf(const QString& text) {
  for (int at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != u'&') continue;
    if (text[at + 1] == u'&') {
      ++at;
      continue;
    }
    return text[at + 1].isLetterOrNumber() ? text[at + 1].toUpper() : QChar();
  }
  return QChar();
}

// Qt's own parts of its controls and what item views hold in their cells.
bool PartOfAControl(const QWidget* widget, const QWidget* window) {
  for (const QWidget* up = widget; up != nullptr && up != window; up = up->parentWidget()) {
    if (up != widget && (qobject_cast<const QAbstractItemView*>(up) || qobject_cast<const QComboBox*>(up) ||
                         qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QCalendarWidget*>(up)))
      return true;
  }
  return false;
}

void ForEachShownIn(const QWidget* window, const std::function<void(const QWidget*)>& visit) {
  for (const QWidget* widget : window->findChildren<const QWidget*>())
    if (widget->window() == window && widget->isVisible() && !PartOfAControl(widget, window)) visit(widget);
}

// Each text and its key; a fault for each that must have one and has
// none, and for each shared one.
QStringList KeyFaults(const QList<std::tuple<QString, QString, bool>>& texts) {
  QStringList faults;
  QMap<QChar, QString> holders;
  for (const auto& [who, text, needed] : texts) {
    const QChar key = KeyOf(text);
    if (key.isNull()) {
      if (needed) faults << who + u": no access key"_qs;
      continue;
    }
    if (holders.contains(key))
      faults << who + u": Alt+"_qs + key + u" is also "_qs + holders[key];
    else
      holders.insert(key, who);
  }
  return faults;
}

bool IsField(const QWidget* widget) {
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         (qobject_cast<const QLineEdit*>(widget) && !static_cast<const QLineEdit*>(widget)->isReadOnly());
}

// The accessible objects shown under `node`, depth first, as a reader
// walks them.
void ForEachAccessible(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit) {
  for (int child = 0; child < node->childCount(); ++child) {
    QAccessibleInterface* inner = node->child(child);
    if (inner == nullptr || !inner->isValid() || inner->state().invisible) continue;
    visit(inner);
    // A table's cells are read against the view below.
    if (inner->role() == QAccessible::Table || inner->role() == QAccessible::Tree || inner->role() == QAccessible::List)
      continue;
    ForEachAccessible(inner, visit);
  }
}

}  // namespace

QStringList AccessKeyFaults(const QWidget* window) {
  // A dialog's buttons must have keys; in the main window, whose pages
  // hold more controls than there are keys, its upper panel's do.
  const bool dialog = qobject_cast<const QDialog*>(window) != nullptr;
  const auto buttonNeeds = [&](const QWidget* button) {
    if (dialog) return true;
    for (const QWidget* up = button; up != nullptr; up = up->parentWidget())
      if (up->inherits("CUpperPanel")) return true;
    return false;
  };
  QList<std::tuple<QString, QString, bool>> texts;
  QStringList faults;
  ForEachShownIn(window, [&](const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      const auto* tool = qobject_cast<const QToolButton*>(button);
      if (button->text().trimmed().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) return;
      // Arrows and signs have no letter to take.
      const QString text = button->text();
      if (!std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); })) return;
      texts.append({Name(button, button->text()), button->text(),
                    qobject_cast<const QPushButton*>(button) && buttonNeeds(button)});
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
      if (group->isCheckable()) texts.append({Name(group, group->title()), group->title(), false});
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
      for (int tab = 0; tab < tabs->count(); ++tab)
        if (tabs->isTabVisible(tab)) texts.append({Name(tabs, tabs->tabText(tab)), tabs->tabText(tab), false});
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->buddy() && label->buddy()->isVisible())
        texts.append({Name(label, label->text()), label->text(), true});
    } else if (IsField(widget) && widget->isEnabled() && widget->accessibleName().isEmpty()) {
      // Named by no label of its own (a buddy, or one of a control it is
      // part of): a shown label with a key names it.
      bool named = false;
      for (const QLabel* label : window->findChildren<const QLabel*>())
        if (label->buddy() && (label->buddy() == widget || label->buddy()->isAncestorOf(widget)) &&
            label->isVisible() && !KeyOf(label->text()).isNull())
          named = true;
      if (!named) faults << Name(widget, QString()) + u": a field no label with an access key names"_qs;
    }
  });
  return KeyFaults(texts) + faults;
}

QStringList MenuAccessKeyFaults(const QMenu* menu) {
  QList<std::tuple<QString, QString, bool>> texts;
  for (const QAction* action : menu->actions())
    if (!action->isSeparator() && action->isVisible() && !action->text().isEmpty())
      texts.append({u"menu entry \""_qs + QString(action->text()).remove(u'&') + u'"', action->text(), true});
  return KeyFaults(texts);
}

QStringList ReaderNameFaults(const QWidget* window) {
  QStringList faults;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(window));
  if (root == nullptr) return {u"the window has no accessible object"_qs};
  static const QSet<QAccessible::Role> kControls = {
      QAccessible::PushButton, QAccessible::CheckBox, QAccessible::RadioButton,  QAccessible::ComboBox,
      QAccessible::SpinBox,    QAccessible::Slider,   QAccessible::EditableText, QAccessible::Table,
      QAccessible::Tree,       QAccessible::List,     QAccessible::PageTab,      QAccessible::Link};
  // Objects without a QObject of their own (tabs) are told apart by their
  // parent and place.
  const auto identity = [](QAccessibleInterface* node) {
    if (node->object()) return QString::number(quintptr(node->object()));
    QAccessibleInterface* parent = node->parent();
    return parent ? QString::number(quintptr(parent->object())) + u'/' + QString::number(parent->indexOfChild(node))
                  : QString();
  };
  QHash<QPair<int, QString>, QString> seen;
  ForEachAccessible(root, [&](QAccessibleInterface* node) {
    if (!kControls.contains(node->role())) return;
    const QString name = node->text(QAccessible::Name);
    const QString value = node->text(QAccessible::Value);
    const QString who =
        node->object() ? Name(node->object(), name) : QStringLiteral("role %1 \"%2\"").arg(int(node->role())).arg(name);
    if (node->role() == QAccessible::ComboBox && !value.isEmpty() && name == value)
      faults << who + u": read by its value, not by what it is for"_qs;
    if (!name.isEmpty()) {
      const QPair<int, QString> key{int(node->role()), name};
      if (seen.contains(key) && seen[key] != identity(node))
        faults << who + u": has the name of another of its kind"_qs;
      seen.insert(key, identity(node));
    }
    // A table's cells as the reader reads them and as the view shows them.
    const auto* view = qobject_cast<const QAbstractItemView*>(node->object());
    QAccessibleTableInterface* table = node->tableInterface();
    const auto* delegate = view ? qobject_cast<const QStyledItemDelegate*>(view->itemDelegate()) : nullptr;
    if (view == nullptr || table == nullptr || delegate == nullptr || view->model() == nullptr) return;
    const QAbstractItemModel* model = view->model();
    // The reader counts a tree's rows as they are shown, open branches'
    // children among them.
    const auto* tree = qobject_cast<const QTreeView*>(view);
    QModelIndex first = model->index(0, 0, view->rootIndex());
    for (int row = 0; row < 3 && first.isValid();
         ++row, first = tree ? tree->indexBelow(first) : first.siblingAtRow(row)) {
      for (int column = 0; column < model->columnCount(first.parent()); ++column) {
        const QModelIndex index = first.siblingAtColumn(column);
        const QVariant shown = index.data(Qt::DisplayRole);
        // A text of its own for the reader is the model's choice.
        if (!shown.isValid() || !index.data(Qt::AccessibleTextRole).toString().isEmpty()) continue;
        QAccessibleInterface* cell = table->cellAt(row, column);
        if (cell == nullptr) continue;
        const QString drawn = delegate->displayText(shown, view->locale());
        if (cell->text(QAccessible::Name) != drawn)
          faults << who + QStringLiteral(": a cell shown as \"%1\" is read as \"%2\"")
                              .arg(drawn, cell->text(QAccessible::Name));
      }
    }
  });
  return faults;
}

QStringList TabOrderFaults(const QWidget* window) {
  // The chain from the window's first control that Tab reaches.
  const auto reached = [window](const QWidget* widget) {
    return widget->window() == window && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
  };
  QList<const QWidget*> chain;
  for (const QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
    if (reached(widget)) chain << widget;
  QStringList faults;
  const auto box = [window](const QWidget* widget) { return QRect(widget->mapTo(window, QPoint()), widget->size()); };
  // Tab goes round: in reading order, only the step from the last control
  // back to the first goes against it.
  for (int step = 0; step < chain.size() && chain.size() > 1; ++step) {
    const QWidget* fromWidget = chain[step];
    const QWidget* toWidget = chain[(step + 1) % chain.size()];
    // Where the two lie apart: the parts of their nearest common parent
    // that hold each (a control scrolled out of sight in a settings area
    // lies where the area is).
    const QWidget* fromPart = fromWidget;
    const QWidget* toPart = toWidget;
    for (const QWidget* up = fromWidget; up != nullptr && up != window; up = up->parentWidget()) {
      if (up->isAncestorOf(toWidget)) break;
      fromPart = up;
    }
    for (const QWidget* up = toWidget; up != nullptr && up != window; up = up->parentWidget()) {
      if (up->isAncestorOf(fromWidget)) break;
      toPart = up;
    }
    if (fromPart->isAncestorOf(toWidget) || toPart->isAncestorOf(fromWidget)) {
      fromPart = fromWidget;
      toPart = toWidget;
    }
    const QRect from = box(fromPart), to = box(toPart);
    const bool sameRow = from.top() <= to.bottom() && to.top() <= from.bottom();
    QString how;
    // Up only to the top of a column further right.
    if (to.bottom() < from.top() && to.left() <= from.right())
      how = u"up"_qs;
    else if (sameRow && to.right() < from.left())
      how = u"back left"_qs;
    if (how.isEmpty()) continue;
    const auto text = [](const QWidget* widget) {
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
      return widget->accessibleName();
    };
    faults << u"Tab goes "_qs + how + u" from "_qs + Name(fromWidget, text(fromWidget)) + u" to "_qs +
                  Name(toWidget, text(toWidget));
  }
  if (faults.size() <= 1) return {};
  return faults;
}

bool InReaderTree(const QWidget* popup) {
  QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
  if (application == nullptr) return false;
  for (int child = 0; child < application->childCount(); ++child)
    if (QAccessibleInterface* window = application->child(child); window && window->object() == popup) return true;
  return false;
}

bool HasDefaultButton(const QWidget* dialog) {
  for (const QPushButton* button : dialog->findChildren<const QPushButton*>())
    if (button->isDefault() && button->isVisible() && button->window() == dialog) return true;
  return false;
}
