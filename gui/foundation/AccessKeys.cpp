#include "gui/foundation/AccessKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <vector>

#include "gui/foundation/TabOrder.h"

namespace {

// One text that can carry a key: a control's, a tab's or a menu entry's.
struct Keyed {
  const QObject* owner = nullptr;
  int index = 0;  // the tab's, for a tab bar
  int rank = 0;   // labels of fields first, then buttons, tabs, boxes
  QPoint at;      // in the window, for the reading order
  QString text;
  std::function<void(const QString&)> set;
};

// The texts this program marked itself, by owner and index: only those it
// may move to another letter when two meet.
QHash<QPair<const QObject*, int>, QString>& OwnMarks() {
  static QHash<QPair<const QObject*, int>, QString> marks;
  return marks;
}

// The position of the marker's letter in `text`, -1 without one; -2 when
// the text holds an ampersand that marks nothing a key can be (one before
// a space or at its end), which is left as it is.
int MarkerAt(const QString& text) {
  for (int at = 0; at < text.size(); ++at) {
    if (text[at] != u'&') continue;
    if (at + 1 >= text.size()) return -2;
    if (text[at + 1] == u'&') {
      ++at;
      continue;
    }
    return text[at + 1].isLetterOrNumber() ? at + 1 : -2;
  }
  return -1;
}

QString WithoutMarker(const QString& text) {
  const int at = MarkerAt(text);
  return at > 0 ? text.left(at - 1) + text.mid(at) : text;
}

// The positions a key may take, the words' first letters first.
std::vector<int> Candidates(const QString& text) {
  std::vector<int> first, rest;
  for (int at = 0; at < text.size(); ++at) {
    if (text[at] == u'&') {  // an escaped ampersand
      ++at;
      continue;
    }
    if (!text[at].isLetterOrNumber()) continue;
    const bool starts = at == 0 || (!text[at - 1].isLetterOrNumber() && text[at - 1] != u'\'');
    (starts ? first : rest).push_back(at);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// Texts that found no free key, by owner: they are not tried again until
// they change.
QHash<const QObject*, QString>& Unkeyable() {
  static QHash<const QObject*, QString> texts;
  return texts;
}

// Gives each of `items` a key unique among them, as many as the letters
// and digits allow: the markers of the program's makers stay; the others
// are matched to keys in order of rank, each preferring the key it had,
// then its words' first letters, one taking another's key only when that
// one can move to a free key of its own.
void Assign(std::vector<Keyed>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.at.y() != b.at.y()) return a.at.y() < b.at.y();
    return a.at.x() < b.at.x();
  });
  auto& marks = OwnMarks();
  QSet<QChar> fixed;
  std::vector<Keyed*> open;
  std::vector<QString> before;
  for (Keyed& item : items) {
    const int at = MarkerAt(item.text);
    if (at >= 0 && marks.value({item.owner, item.index}) != item.text) fixed.insert(item.text[at].toUpper());
  }
  std::vector<std::vector<QChar>> keys;
  for (Keyed& item : items) {
    const int at = MarkerAt(item.text);
    if (at == -2 || (at >= 0 && marks.value({item.owner, item.index}) != item.text)) continue;
    before.push_back(item.text);
    std::vector<QChar> wanted;
    if (at >= 0) {
      wanted.push_back(item.text[at].toUpper());
      item.text = WithoutMarker(item.text);
    }
    for (int place : Candidates(item.text)) {
      const QChar key = item.text[place].toUpper();
      if (!fixed.contains(key) && std::find(wanted.begin(), wanted.end(), key) == wanted.end()) wanted.push_back(key);
    }
    open.push_back(&item);
    keys.push_back(std::move(wanted));
  }
  QHash<QChar, int> holder;
  std::vector<QChar> chosen(open.size());
  QSet<QChar> visited;
  std::function<bool(int)> place = [&](int item) {
    for (const QChar key : keys[item]) {
      if (holder.contains(key)) continue;
      holder.insert(key, item);
      chosen[item] = key;
      return true;
    }
    for (const QChar key : keys[item]) {
      if (visited.contains(key)) continue;
      visited.insert(key);
      if (place(holder[key])) {
        holder.insert(key, item);
        chosen[item] = key;
        return true;
      }
    }
    return false;
  };
  for (int item = 0; item < int(open.size()); ++item) {
    visited.clear();
    place(item);
  }
  for (int item = 0; item < int(open.size()); ++item) {
    Keyed& keyed = *open[item];
    QString text = keyed.text;
    if (chosen[item].isNull()) {
      if (keyed.index == 0) Unkeyable().insert(keyed.owner, text);
    } else {
      for (int at : Candidates(text)) {
        if (text[at].toUpper() != chosen[item]) continue;
        text = text.left(at) + u'&' + text.mid(at);
        break;
      }
      marks.insert({keyed.owner, keyed.index}, text);
      Unkeyable().remove(keyed.owner);
    }
    if (text != before[item]) keyed.set(text);
  }
}

bool IsField(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget);
}

// The layout that holds `widget` directly, searched from `layout` down.
QLayout* HoldingLayout(QLayout* layout, const QWidget* widget, int* index) {
  if (layout == nullptr) return nullptr;
  for (int item = 0; item < layout->count(); ++item) {
    QLayoutItem* entry = layout->itemAt(item);
    if (entry->widget() == widget) {
      *index = item;
      return layout;
    }
    if (QLayout* inner = entry->layout())
      if (QLayout* found = HoldingLayout(inner, widget, index)) return found;
  }
  return nullptr;
}

// The field a label names by standing before it in its layout: the field
// of its form row, the cell to its right (or below it) in a grid, the next
// item in a row or column.
QWidget* FieldOfLabel(const QLabel* label) {
  if (label->parentWidget() == nullptr) return nullptr;
  int index = -1;
  QLayout* layout = HoldingLayout(label->parentWidget()->layout(), label, &index);
  if (layout == nullptr) return nullptr;
  const auto field = [](QLayoutItem* item) -> QWidget* {
    QWidget* widget = item ? item->widget() : nullptr;
    return widget && IsField(widget) && !widget->isHidden() ? widget : nullptr;
  };
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    int row = -1;
    QFormLayout::ItemRole role;
    form->getItemPosition(index, &row, &role);
    return role == QFormLayout::LabelRole ? field(form->itemAt(row, QFormLayout::FieldRole)) : nullptr;
  }
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    if (QWidget* right = field(grid->itemAtPosition(row, column + columns))) return right;
    return columns == 1 ? field(grid->itemAtPosition(row + rows, column)) : nullptr;
  }
  if (qobject_cast<QBoxLayout*>(layout)) {
    // Past spacing and stretch, to the next widget.
    for (int next = index + 1; next < layout->count(); ++next) {
      QLayoutItem* item = layout->itemAt(next);
      if (item->spacerItem()) continue;
      return field(item);
    }
  }
  return nullptr;
}

// Widgets that Qt makes inside its own controls (a calendar's, a spin
// box's, a combo box's) and those that item views hold in their cells are
// not the window's controls.
bool OwnedByAControl(const QWidget* widget, const QWidget* window) {
  for (const QWidget* up = widget; up != nullptr && up != window; up = up->parentWidget()) {
    if (up != widget && (qobject_cast<const QAbstractItemView*>(up) || qobject_cast<const QComboBox*>(up) ||
                         qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QCalendarWidget*>(up)))
      return true;
  }
  return false;
}

std::vector<Keyed> WindowTexts(QWidget* window) {
  std::vector<Keyed> items;
  const auto place = [window](const QWidget* widget) { return widget->mapTo(window, QPoint()); };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->window() != window || !widget->isVisibleTo(window) || OwnedByAControl(widget, window)) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        continue;
      if (button->text().trimmed().isEmpty()) continue;
      items.push_back({button, 0, qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button) ? 1 : 3,
                       place(button), button->text(), [button](const QString& text) { button->setText(text); }});
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      if (!group->isCheckable() || group->title().trimmed().isEmpty()) continue;
      items.push_back(
          {group, 0, 3, place(group), group->title(), [group](const QString& text) { group->setTitle(text); }});
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
      for (int tab = 0; tab < tabs->count(); ++tab) {
        if (!tabs->isTabVisible(tab) || tabs->tabText(tab).trimmed().isEmpty()) continue;
        items.push_back({tabs, tab, 2, place(tabs) + tabs->tabRect(tab).topLeft(), tabs->tabText(tab),
                         [tabs, tab](const QString& text) { tabs->setTabText(tab, text); }});
      }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().trimmed().isEmpty() || label->textFormat() == Qt::RichText ||
          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        continue;
      if (label->buddy() == nullptr) {
        // A long text explains rather than names; a lone ampersand would
        // turn into a marker once the label has a buddy.
        if (label->text().size() > 60 || MarkerAt(label->text()) == -2 || label->text().contains(u'&')) continue;
        QWidget* field = FieldOfLabel(label);
        if (field == nullptr) continue;
        label->setBuddy(field);
      }
      if (!label->buddy()->isVisibleTo(window)) continue;
      items.push_back(
          {label, 0, 0, place(label), label->text(), [label](const QString& text) { label->setText(text); }});
    }
  }
  return items;
}

void AssignMenuKeys(QMenu* menu) {
  std::vector<Keyed> items;
  int row = 0;
  for (QAction* action : menu->actions()) {
    ++row;
    if (action->isSeparator() || !action->isVisible() || action->text().trimmed().isEmpty()) continue;
    items.push_back(
        {action, 0, 0, QPoint(0, row), action->text(), [action](const QString& text) { action->setText(text); }});
  }
  Assign(items);
}

// Gives the keys of each window whose contents were shown or laid out
// anew, once the events that did it are through.
class CAccessKeyWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A button whose text the program set anew while shown (a fixed-size
    // one asks for no new layout) gets its key before it paints the text.
    if (event->type() == QEvent::Paint) {
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button == nullptr || m_assigning || MarkerAt(button->text()) != -1 || Candidates(button->text()).empty() ||
          Unkeyable().value(button) == button->text() || qobject_cast<QMenu*>(button->window()))
        return false;
      m_assigning = true;
      AssignAccessKeys(button->window());
      m_assigning = false;
      // One the window leaves without a key (a part of another control) is
      // not tried again until its text changes.
      if (MarkerAt(button->text()) == -1) Unkeyable().insert(button, button->text());
      return false;
    }
    if (event->type() != QEvent::Show && event->type() != QEvent::LayoutRequest) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      if (event->type() == QEvent::Show) AssignMenuKeys(menu);
      return false;
    }
    QWidget* window = widget->window();
    if (window == nullptr || qobject_cast<QMenu*>(window)) return false;
    if (m_pending.isEmpty()) QMetaObject::invokeMethod(this, &CAccessKeyWatch::Run, Qt::QueuedConnection);
    if (!m_pending.contains(window)) m_pending.append(window);
    return false;
  }

 private:
  void Run() {
    const QList<QPointer<QWidget>> windows = std::exchange(m_pending, {});
    for (const QPointer<QWidget>& window : windows)
      if (window && window->isVisible()) {
        AssignAccessKeys(window);
        OrderTabAsRead(window);
      }
  }

  QList<QPointer<QWidget>> m_pending;
  bool m_assigning = false;
};

}  // namespace

void AssignAccessKeys(QWidget* window) {
  if (window == nullptr) return;
  std::vector<Keyed> items = WindowTexts(window);
  Assign(items);
}

QChar AccessKeyOf(const QString& text) {
  const int at = MarkerAt(text);
  return at >= 0 ? text[at].toUpper() : QChar();
}

void InstallKeyboardAccess() {
  static CAccessKeyWatch* watch = nullptr;
  if (watch != nullptr || qApp == nullptr) return;
  watch = new CAccessKeyWatch(qApp);
  qApp->installEventFilter(watch);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) {
      AssignAccessKeys(window);
      OrderTabAsRead(window);
    }
}
