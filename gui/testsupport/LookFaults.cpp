// The faults a person sees in a window (see LookFaults.h). Every widget
// that shows a text says where the text lies and how much room it needs;
// the cut check compares the two, the contrast check reads the pixels
// there.
#include "gui/testsupport/LookFaults.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "gui/testsupport/CutTexts.h"

namespace {

// A text as one widget shows it: the room it has and what it needs, in
// the widget's coordinates.
struct TextPlace {
  TextPlace(const QWidget* shown_by, QString shown) : widget(shown_by), text(std::move(shown)) {}
  const QWidget* widget;
  QString text;
  QRect room;
  QSize need;
  // Where the text's pixels lie (its room, or the part of it the text
  // takes when the widget aligns it).
  QRect ink;
  // Shown shortened with its tooltip showing it whole.
  bool excused = false;
  // Painted by the widget itself, read where it is seen.
  bool painted = false;
  // A row of an item view that is disabled on its own, its view enabled.
  bool disabledRow = false;
};

QString Describe(const QWidget* widget, const QString& text) {
  QString name = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) name += u'#' + widget->objectName();
  for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (!up->objectName().isEmpty() || up->isWindow()) {
      name = QString::fromLatin1(up->metaObject()->className()) + u'/' + name;
      break;
    }
  }
  return name + u" \""_qs + text.simplified() + u"\""_qs;
}

// The text without its mnemonic marks, as buttons draw it.
QString WithoutMnemonic(QString text) {
  text.replace(u"&&"_qs, QString(QChar(0x1)));
  text.remove(u'&');
  text.replace(QChar(0x1), u'&');
  return text;
}

QSize TextSize(const QFontMetrics& metrics, const QString& text) {
  int width = 0;
  const QStringList lines = text.split(u'\n');
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return {width, metrics.height() * static_cast<int>(lines.size()) - metrics.leading()};
}

bool Shortened(const QString& shown, const QString& tooltip) {
  QString start = shown;
  if (start.endsWith(QChar(0x2026)))
    start.chop(1);
  else if (start.endsWith(u"..."_qs))
    start.chop(3);
  else
    return false;
  const QString whole = QTextDocumentFragment::fromHtml(tooltip).toPlainText();
  return !start.isEmpty() && whole.startsWith(start) && whole.size() > start.size();
}

void AddLabel(const QLabel* label, std::vector<TextPlace>* places) {
  if (!label->pixmap().isNull() || label->text().isEmpty()) return;
  QString text = label->text();
  const bool rich =
      label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (rich) text = QTextDocumentFragment::fromHtml(text).toPlainText();
  if (label->buddy() != nullptr) text = WithoutMnemonic(text);
  if (text.trimmed().isEmpty()) return;
  const QFontMetrics metrics(label->font());
  TextPlace place(label, text.trimmed());
  const int margin = label->margin();
  place.room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
  if (label->wordWrap()) {
    place.need = {std::min(place.room.width(), TextSize(metrics, text).width()),
                  label->heightForWidth(label->width()) - (label->height() - place.room.height())};
  } else {
    place.need = TextSize(metrics, text);
  }
  place.ink =
      QStyle::alignedRect(label->layoutDirection(), label->alignment(), place.need, place.room).intersected(place.room);
  place.excused = Shortened(text, label->toolTip());
  places->push_back(place);
}

void AddPushButton(const QPushButton* button, std::vector<TextPlace>* places) {
  const QString text = WithoutMnemonic(button->text());
  if (text.trimmed().isEmpty()) return;
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  if (button->menu() != nullptr) option.features |= QStyleOptionButton::HasMenu;
  TextPlace place(button, text);
  place.room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  place.need = TextSize(button->fontMetrics(), text);
  if (!button->icon().isNull()) place.need.rwidth() += button->iconSize().width() + 4;
  if (button->menu() != nullptr)
    place.need.rwidth() += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
  place.ink = place.room;
  place.excused = Shortened(text, button->toolTip());
  places->push_back(place);
}

void AddCheckable(const QAbstractButton* button, bool radio, std::vector<TextPlace>* places) {
  const QString text = WithoutMnemonic(button->text());
  if (text.trimmed().isEmpty()) return;
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  TextPlace place(button, text);
  place.room = button->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                               &option, button);
  place.need = TextSize(button->fontMetrics(), text);
  if (!button->icon().isNull()) place.need.rwidth() += button->iconSize().width() + 4;
  place.ink = QStyle::alignedRect(button->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, place.need, place.room)
                  .intersected(place.room);
  place.excused = Shortened(text, button->toolTip());
  places->push_back(place);
}

void AddComboBox(const QComboBox* combo, std::vector<TextPlace>* places) {
  const QString text = combo->currentText();
  if (text.trimmed().isEmpty()) return;
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  option.currentText = text;
  option.currentIcon = combo->itemIcon(combo->currentIndex());
  option.iconSize = combo->iconSize();
  option.subControls = QStyle::SC_All;
  TextPlace place(combo, text);
  place.room = combo->isEditable() && combo->lineEdit() != nullptr
                   ? combo->lineEdit()->geometry()
                   : combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
  place.need = TextSize(combo->fontMetrics(), text);
  if (!option.currentIcon.isNull()) place.need.rwidth() += combo->iconSize().width() + 4;
  // The line edit of an editable box keeps its own margins.
  if (combo->isEditable()) place.need.rwidth() += 4;
  place.ink = place.room;
  places->push_back(place);
}

void AddReadOnlyField(const QLineEdit* field, std::vector<TextPlace>* places) {
  if (!field->isReadOnly() || field->text().isEmpty() || field->echoMode() != QLineEdit::Normal) return;
  QStyleOptionFrame option;
  option.initFrom(field);
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  TextPlace place(field, field->text());
  place.room =
      field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins());
  // The line edit keeps two pixels each side.
  place.need = {field->fontMetrics().horizontalAdvance(field->text()) + 4, 0};
  place.ink = place.room;
  places->push_back(place);
}

void AddTabs(const QTabBar* bar, std::vector<TextPlace>* places) {
  for (int tab = 0; tab < bar->count(); ++tab) {
    if (!bar->isTabVisible(tab)) continue;
    // A tab beyond the bar's end (or behind its scroll buttons) cannot be
    // read at all.
    const QRect shown = bar->tabRect(tab).intersected(bar->rect());
    const auto children = bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const bool scrolls = std::any_of(children.cbegin(), children.cend(), [](const QWidget* child) {
      return child->isVisible() && child->inherits("QToolButton");
    });
    if (shown != bar->tabRect(tab) || scrolls) {
      TextPlace place(bar, bar->tabText(tab));
      place.room = shown;
      place.need = bar->tabRect(tab).size() + QSize(1, 0);
      place.ink = shown;
      places->push_back(place);
      continue;
    }
    const QString text = WithoutMnemonic(bar->tabText(tab));
    if (text.isEmpty()) continue;
    QStyleOptionTab option;
    option.initFrom(bar);
    option.rect = bar->tabRect(tab);
    option.text = bar->tabText(tab);
    option.shape = bar->shape();
    option.icon = bar->tabIcon(tab);
    option.iconSize = bar->iconSize();
    option.documentMode = bar->documentMode();
    if (tab == bar->currentIndex()) option.state |= QStyle::State_Selected;
    TextPlace place(bar, text);
    place.room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
    place.need = TextSize(bar->fontMetrics(), text);
    place.ink = place.room;
    place.excused = bar->elideMode() != Qt::ElideNone && bar->tabToolTip(tab).contains(text);
    places->push_back(place);
  }
}

void AddGroupTitle(const QGroupBox* group, std::vector<TextPlace>* places) {
  const QString text = WithoutMnemonic(group->title());
  if (text.isEmpty()) return;
  QStyleOptionGroupBox option;
  option.initFrom(group);
  option.text = group->title();
  option.lineWidth = 1;
  option.textAlignment = group->alignment();
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (group->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
  option.features = group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
  // The style sizes the title's rectangle to the text: what cuts it is the
  // box's own edge.
  const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
  TextPlace place(group, text);
  place.room = label.intersected(group->rect());
  place.need = label.size();
  place.ink = place.room;
  places->push_back(place);
}

// A progress bar's text, centred in the bar as the styles draw it: read
// over the part of the bar it covers, filled or not.
void AddProgressText(const QProgressBar* bar, std::vector<TextPlace>* places) {
  if (!bar->isTextVisible()) return;
  const QString text = bar->text();
  if (text.trimmed().isEmpty()) return;
  TextPlace place(bar, text);
  place.need = {0, 0};
  place.room = bar->rect();
  const QSize size(bar->fontMetrics().horizontalAdvance(text), bar->fontMetrics().height());
  place.ink = QStyle::alignedRect(bar->layoutDirection(), Qt::AlignCenter, size, bar->rect()).intersected(bar->rect());
  places->push_back(place);
}

// The header's sections and the first rows' cells, for contrast: where
// their texts lie in the view's coordinates.
void AddViewTexts(const QAbstractItemView* view, std::vector<TextPlace>* places) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const QHeaderView* header = nullptr;
  if (const auto* table = qobject_cast<const QTableView*>(view)) header = table->horizontalHeader();
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) header = tree->header();
  if (header != nullptr && header->isVisible()) {
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column)) continue;
      const QString text = model->headerData(column, Qt::Horizontal).toString();
      if (text.isEmpty()) continue;
      const QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
      TextPlace place(header, text);
      // Inside the section's border picture.
      place.room = place.ink = section.adjusted(4, 3, -4, -3).intersected(header->rect());
      place.need = {0, 0};
      places->push_back(place);
    }
  }
  const int indicator = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
  const int icon = view->iconSize().isValid() ? view->iconSize().width() : 16;
  // The rows the view shows first: below its root.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < std::min(model->rowCount(root), 3); ++row) {
    for (int column = 0; column < model->columnCount(root); ++column) {
      const QModelIndex index = model->index(row, column, root);
      const QString text = index.data(Qt::DisplayRole).toString();
      if (text.trimmed().isEmpty()) continue;
      QRect cell = view->visualRect(index);
      if (index.data(Qt::CheckStateRole).isValid()) cell.setLeft(cell.left() + indicator + 6);
      const QVariant decoration = index.data(Qt::DecorationRole);
      const bool pictured = (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) ||
                            (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull());
      if (pictured) cell.setLeft(cell.left() + icon + 4);
      cell = cell.adjusted(1, 1, -1, -1).intersected(view->viewport()->rect());
      if (cell.width() < 4) continue;
      TextPlace place(view->viewport(), text);
      place.room = place.ink = cell;
      place.disabledRow = !(model->flags(index) & Qt::ItemIsEnabled);
      places->push_back(place);
    }
  }
}

// Whether the person sees the whole widget: not scrolled away inside a
// scroll area, not beyond the screen's edge.
bool WhollySeen(const QWidget* widget) {
  if (widget->visibleRegion().boundingRect() != widget->rect()) return false;
  const QScreen* screen = widget->screen();
  return screen == nullptr || screen->geometry().contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

// Every widget under root that is shown, in order.
void ForEachShown(const QWidget* root, const std::function<void(const QWidget*)>& visit) {
  for (const QObject* child : root->children()) {
    const auto* widget = qobject_cast<const QWidget*>(child);
    if (widget == nullptr || widget->isWindow() || !widget->isVisible()) continue;
    visit(widget);
    ForEachShown(widget, visit);
  }
}

std::vector<TextPlace> TextPlaces(const QWidget* root, bool with_views) {
  std::vector<TextPlace> places;
  ForEachShown(root, [&](const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
      AddLabel(label, &places);
    else if (const auto* push = qobject_cast<const QPushButton*>(widget))
      AddPushButton(push, &places);
    else if (const auto* check = qobject_cast<const QCheckBox*>(widget))
      AddCheckable(check, false, &places);
    else if (const auto* radio = qobject_cast<const QRadioButton*>(widget))
      AddCheckable(radio, true, &places);
    else if (const auto* combo = qobject_cast<const QComboBox*>(widget))
      AddComboBox(combo, &places);
    else if (const auto* bar = qobject_cast<const QTabBar*>(widget))
      AddTabs(bar, &places);
    else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
      AddGroupTitle(group, &places);
    else if (const auto* field = qobject_cast<const QLineEdit*>(widget))
      AddReadOnlyField(field, &places);
    else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && with_views)
      AddViewTexts(view, &places);
    else if (const auto* bar = qobject_cast<const QProgressBar*>(widget); bar && with_views)
      AddProgressText(bar, &places);
  });
  return places;
}

double Luminance(QRgb pixel) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

// The commonest colour of the area (colours a few steps apart counted as
// one, then averaged), and the pixel that stands out most against it.
struct AreaColours {
  QRgb background = 0, ink = 0;
  double contrast = 0;
};
AreaColours ColoursOf(const QImage& shot, const QRect& area) {
  struct Bucket {
    int count = 0;
    qint64 r = 0, g = 0, b = 0;
  };
  std::map<int, Bucket> buckets;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      Bucket& bucket = buckets[(qRed(pixel) >> 3) << 10 | (qGreen(pixel) >> 3) << 5 | (qBlue(pixel) >> 3)];
      ++bucket.count, bucket.r += qRed(pixel), bucket.g += qGreen(pixel), bucket.b += qBlue(pixel);
    }
  AreaColours colours;
  if (buckets.empty()) return colours;
  const Bucket* most = &buckets.begin()->second;
  for (const auto& [key, bucket] : buckets)
    if (bucket.count > most->count) most = &bucket;
  colours.background = qRgb(int(most->r / most->count), int(most->g / most->count), int(most->b / most->count));
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const double ratio = ContrastRatio(shot.pixel(x, y), colours.background);
      if (ratio > colours.contrast) colours.contrast = ratio, colours.ink = shot.pixel(x, y);
    }
  return colours;
}

QString Hex(QRgb colour) { return QColor(colour).name(); }

}  // namespace

double ContrastRatio(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// The part of the widget its parents leave to be seen: each parent's edge
// cuts it, up to the first scroll area that `scrolls` says scrolls it.
template <typename Scrolls>
QRect SeenPart(const QWidget* widget, Scrolls scrolls) {
  QRect part = widget->rect();
  QPoint offset;
  for (const QWidget* child = widget; !child->isWindow() && child->parentWidget() != nullptr;
       child = child->parentWidget()) {
    const QWidget* up = child->parentWidget();
    const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
    if (area != nullptr && area->viewport() == up && scrolls(*area)) break;
    offset += child->pos();
    part &= up->rect().translated(-offset);
  }
  return part;
}

// A parent's edge cuts the widget, a scroll area only scrolls it.
QRect UncutPart(const QWidget* widget) {
  return SeenPart(widget, [](const QAbstractScrollArea&) { return true; });
}

// The window's own page that scrolls: the whole window, or all of it above
// a row of buttons kept in sight below (a dialog too large for its screen).
bool FillsItsWindow(const QAbstractScrollArea& area) {
  // The main window's page between its upper panel and its status line.
  if (area.property("windowPage").toBool()) return true;
  const QRect place(area.mapTo(area.window(), QPoint(0, 0)), area.size());
  const QRect window = area.window()->rect();
  return place.left() <= window.left() && place.right() >= window.right() && place.top() <= window.top();
}

// A parent's edge cuts the widget, and so does a scroll area inside the
// window; only a scroll area that holds the window's page (a window larger
// than its screen) scrolls it.
QRect UnscrolledPart(const QWidget* widget) { return SeenPart(widget, FillsItsWindow); }

// What a person sees of the widget before scrolling: a scroll area inside
// the window that shows its start cuts it as a parent's edge does.
QRect PartAtStart(const QWidget* widget) {
  return SeenPart(widget, [](const QAbstractScrollArea& area) {
    const auto atStart = [](const QScrollBar* bar) { return bar->value() == bar->minimum(); };
    return FillsItsWindow(area) || !atStart(area.horizontalScrollBar()) || !atStart(area.verticalScrollBar());
  });
}

}  // namespace

QStringList CutWidgetTexts(const QWidget* root) {
  QStringList cut;
  for (const TextPlace& place : TextPlaces(root, false)) {
    if (place.excused) continue;
    const auto shows = [&](const QRect& part, const char* when) {
      return QStringLiteral("%1: shows %2x%3 of %4x%5%6")
          .arg(Describe(place.widget, place.text))
          .arg(part.width())
          .arg(part.height())
          .arg(place.widget->width())
          .arg(place.widget->height())
          .arg(QLatin1String(when));
    };
    // A control whose parent cuts off its edge looks broken, its text
    // whole or not.
    if (const QRect part = UncutPart(place.widget); part != place.widget->rect()) {
      cut << shows(part, "");
      continue;
    }
    // Half a control at the edge of a scroll area that shows its start is
    // what the page looks like until it is scrolled; a control wholly
    // below the edge is only further down.
    if (const QRect part = PartAtStart(place.widget); !part.isEmpty() && part != place.widget->rect()) {
      cut << shows(part, " before its scroll area is scrolled");
      continue;
    }
    // A line may lose a pixel of its leading, never of its letters.
    if (place.need.width() > place.room.width() || place.need.height() > place.room.height() + 2)
      cut << QStringLiteral("%1: needs %2x%3, has %4x%5")
                 .arg(Describe(place.widget, place.text))
                 .arg(place.need.width())
                 .arg(place.need.height())
                 .arg(place.room.width())
                 .arg(place.room.height());
  }
  ForEachShown(root, [&](const QWidget* widget) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget))
      for (const QString& text : CutTexts(view) + HeadersPastTheEdge(view)) cut << Describe(view, text);
  });
  return cut;
}

QStringList CutPaintedTexts(const QList<PaintedText>& texts) {
  QStringList cut;
  for (const PaintedText& painted : texts) {
    if (!painted.widget->isVisible() || painted.text.trimmed().isEmpty()) continue;
    const QSize need = TextSize(QFontMetrics(painted.font), painted.text);
    // A line may lose a pixel of its leading, never of its letters.
    if (need.width() > painted.area.width() || need.height() > painted.area.height() + 2) {
      cut << QStringLiteral("%1: needs %2x%3, has %4x%5")
                 .arg(Describe(painted.widget, painted.text))
                 .arg(need.width())
                 .arg(need.height())
                 .arg(painted.area.width())
                 .arg(painted.area.height());
      continue;
    }
    const QRect seen = UnscrolledPart(painted.widget);
    if (!seen.contains(painted.area))
      cut << QStringLiteral("%1: drawn at %2,%3 %4x%5, seen %6,%7 %8x%9")
                 .arg(Describe(painted.widget, painted.text))
                 .arg(painted.area.x())
                 .arg(painted.area.y())
                 .arg(painted.area.width())
                 .arg(painted.area.height())
                 .arg(seen.x())
                 .arg(seen.y())
                 .arg(seen.width())
                 .arg(seen.height());
  }
  return cut;
}

namespace {

// Disabled controls whose text must still be read: buttons', check boxes'
// and radio buttons' captions, labels, group titles and item views' rows.
bool KeepsLegibleDisabled(const QWidget* widget) {
  if (qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QLabel*>(widget) != nullptr ||
      qobject_cast<const QGroupBox*>(widget) != nullptr)
    return true;
  const auto* view = qobject_cast<const QAbstractItemView*>(widget->parentWidget());
  return view != nullptr && view->viewport() == widget;
}

}  // namespace

QStringList LowContrastTexts(const QWidget* window, const QImage& shot, const QList<PaintedText>& painted) {
  QStringList faint;
  const qreal ratio = window->devicePixelRatioF();
  std::vector<TextPlace> places = TextPlaces(window, true);
  for (const PaintedText& text : painted) {
    // Only where the text is seen: what lies beyond a viewport is not on
    // the screen.
    if (!text.widget->isVisible() || text.widget->window() != window) continue;
    TextPlace place(text.widget, text.text);
    place.room = place.ink = text.area.intersected(text.widget->visibleRegion().boundingRect());
    place.painted = true;
    places.push_back(place);
  }
  for (const TextPlace& place : places) {
    // A disabled control's text may be dimmer, not unreadable: 3:1, as for
    // a control's outline. Disabled combo boxes, tabs, fields, headers and
    // bars are exempt, as the rule exempts them.
    const bool enabled = place.widget->isEnabled() && !place.disabledRow;
    if ((!enabled && !KeepsLegibleDisabled(place.widget)) || place.text.trimmed().size() < 2) continue;
    const double needed = enabled ? 4.5 : 3.0;
    if (!place.painted && !WhollySeen(place.widget)) continue;
    const QRect local = place.ink.intersected(place.widget->rect());
    if (local.width() < 4 || local.height() < 4) continue;
    const QPoint origin = place.widget->mapTo(window, local.topLeft());
    const QRect device = QRect(QPoint(qRound(origin.x() * ratio), qRound(origin.y() * ratio)),
                               QSize(qRound(local.width() * ratio), qRound(local.height() * ratio)))
                             .intersected(shot.rect());
    if (device.width() < 4 || device.height() < 4) continue;
    const AreaColours colours = ColoursOf(shot, device);
    if (colours.contrast < needed)
      faint << QStringLiteral("%1: %2 on %3 is %4:1")
                   .arg(Describe(place.widget, place.text), Hex(colours.ink), Hex(colours.background))
                   .arg(colours.contrast, 0, 'f', 2);
  }
  return faint;
}

QStringList FaintCheckBoxes(const QWidget* window, const QImage& shot) {
  QStringList faint;
  const qreal ratio = window->devicePixelRatioF();
  // The box and a pixel round it: the outline against what it lies on, or
  // the box's face against it where the face itself marks the box.
  const auto measure = [&](const QWidget* widget, QRect box, const QString& what) {
    box = box.adjusted(-1, -1, 1, 1).intersected(widget->rect());
    if (box.width() < 4 || box.height() < 4) return;
    const QPoint origin = widget->mapTo(window, box.topLeft());
    const QRect device = QRect(QPoint(qRound(origin.x() * ratio), qRound(origin.y() * ratio)),
                               QSize(qRound(box.width() * ratio), qRound(box.height() * ratio)))
                             .intersected(shot.rect());
    if (device.width() < 4 || device.height() < 4) return;
    const AreaColours colours = ColoursOf(shot, device);
    if (colours.contrast < 3.0)
      faint << QStringLiteral("%1: check box outline %2 on %3 is %4:1")
                   .arg(what, Hex(colours.ink), Hex(colours.background))
                   .arg(colours.contrast, 0, 'f', 2);
  };
  ForEachShown(window, [&](const QWidget* widget) {
    if (!widget->isEnabled() || !WhollySeen(widget)) return;
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
      if (check->isChecked()) return;  // the tick marks a ticked box
      QStyleOptionButton option;
      option.initFrom(check);
      option.state |= QStyle::State_Off;
      measure(check, check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check),
              Describe(check, check->text()));
      return;
    }
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr || view->model() == nullptr) return;
    const QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < std::min(model->rowCount(root), 3); ++row)
      for (int column = 0; column < model->columnCount(root); ++column) {
        const QModelIndex index = model->index(row, column, root);
        if (index.data(Qt::CheckStateRole).toInt() != Qt::Unchecked || !index.data(Qt::CheckStateRole).isValid())
          continue;
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = Qt::Unchecked;
        option.widget = view;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        if (!view->viewport()->rect().contains(box)) continue;
        measure(view->viewport(), box, Describe(view, index.data(Qt::DisplayRole).toString()));
      }
  });
  return faint;
}

QStringList SameCheckMarks(const QWidget* root) {
  QStringList same;
  for (const QAbstractItemView* view : root->findChildren<const QAbstractItemView*>()) {
    const auto draw = [view](Qt::CheckState state) {
      QImage picture(40, 24, QImage::Format_ARGB32_Premultiplied);
      picture.fill(Qt::white);
      QPainter painter(&picture);
      QStyleOptionViewItem option;
      option.initFrom(view);
      option.rect = picture.rect();
      option.features = QStyleOptionViewItem::HasCheckIndicator;
      option.checkState = state;
      option.widget = view;
      view->style()->drawControl(QStyle::CE_ItemViewItem, &option, &painter, view);
      return picture;
    };
    const QImage ticked = draw(Qt::Checked), unticked = draw(Qt::Unchecked), partly = draw(Qt::PartiallyChecked);
    QStringList alike;
    if (ticked == unticked) alike << u"ticked and unticked"_qs;
    if (partly == unticked) alike << u"partly ticked and unticked"_qs;
    if (partly == ticked) alike << u"partly ticked and ticked"_qs;
    if (!alike.isEmpty()) same << Describe(view, QString()) + u": "_qs + alike.join(u", "_qs);
  }
  return same;
}

namespace {

// Keeps the two pictures of a fault for a person to compare.
void KeepPair(const QString& what, const QImage& first, const QImage& second) {
  static int count = 0;
  QString folder = qEnvironmentVariable("CALVORIX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  folder += u"/look-faults"_qs;
  QDir().mkpath(folder);
  const QString stem = QStringLiteral("%1/%2-%3").arg(folder).arg(++count).arg(what);
  first.save(QStringLiteral("%1-a.%2").arg(stem, u"png"_qs));
  second.save(QStringLiteral("%1-b.%2").arg(stem, u"png"_qs));
}

QImage Grab(QWidget* widget) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Through its window, so that what shows behind a transparent widget is
  // drawn too.
  QWidget* window = widget->window();
  return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels of two pictures of one size that differ by a contrast of 3:1 or
// more.
int StrongChanges(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 0;
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (ContrastRatio(a.pixel(x, y), b.pixel(x, y)) >= 3.0) ++changed;
  return changed;
}

bool TakesFocus(const QWidget* widget) {
  if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || widget->focusProxy() != nullptr) return false;
  // An editor inside an item view is marked by the view's current cell.
  for (const QWidget* up = widget->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget())
    if (qobject_cast<const QAbstractItemView*>(up)) return false;
  // The line edit inside a spin box or combo box is the box's own.
  if (qobject_cast<const QLineEdit*>(widget) && widget->parentWidget() &&
      (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) || qobject_cast<QComboBox*>(widget->parentWidget())))
    return false;
  // Tab bars mark their current tab: the controls' own frames, the item
  // views' among them, are what is measured here.
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget);
}

}  // namespace

QStringList UnmarkedFocus(QWidget* root, QSet<const QWidget*>* tried) {
  QStringList faults;
  std::vector<QWidget*> controls;
  ForEachShown(root, [&](const QWidget* widget) {
    if (TakesFocus(widget) && !tried->contains(widget) && WhollySeen(widget))
      controls.push_back(const_cast<QWidget*>(widget));
  });
  QWidget* before = QApplication::focusWidget();
  for (QWidget* control : controls) {
    tried->insert(control);
    if (control->width() < 4 || control->height() < 4) continue;
    // The window hands its focus to its first control when nothing holds
    // it: the plain picture is taken with the focus on the window itself.
    control->window()->setFocus(Qt::OtherFocusReason);
    control->clearFocus();
    const QImage plain = Grab(control);
    control->setFocus(Qt::TabFocusReason);
    if (!control->hasFocus()) continue;
    const QImage focused = Grab(control);
    const qreal ratio = control->devicePixelRatioF();
    // At least half the outline must change plainly: a ring round the
    // control does, a dotted rectangle or a faint wash does not.
    const int outline = qRound((control->width() + control->height()) * ratio);
    if (const int changed = StrongChanges(plain, focused);
        changed < outline && (KeepPair(u"focus"_qs, plain, focused), true))
      faults << QStringLiteral("%1: focus changes %2 pixels, its outline has %3")
                    .arg(Describe(control, qobject_cast<QAbstractButton*>(control)
                                               ? qobject_cast<QAbstractButton*>(control)->text()
                                               : QString()))
                    .arg(changed)
                    .arg(outline);
  }
  if (before != nullptr) before->setFocus();
  return faults;
}

namespace {

// The text's colour against its background in one picture, and the
// background.
AreaColours ColoursOfPicture(const QImage& picture) {
  // Inside the control's edge, where its text lies: the edge and what
  // shows past round corners would stand out whatever the state.
  const QRect inside = picture.rect().adjusted(6, 6, -6, -6);
  return ColoursOf(picture, inside.width() > 4 && inside.height() > 4 ? inside : picture.rect());
}

bool LooksTheSame(const QImage& enabled, const QImage& disabled) {
  if (enabled == disabled) return true;
  const AreaColours a = ColoursOfPicture(enabled), b = ColoursOfPicture(disabled);
  // Either the face changed plainly, or the text lost a good part of its
  // contrast.
  const bool face = ContrastRatio(a.background, b.background) >= 1.25;
  const bool text = b.contrast <= a.contrast * 0.75;
  return !face && !text;
}

}  // namespace

QStringList EnabledLookingDisabled(QWidget* root, QSet<const QObject*>* tried) {
  QStringList faults;
  std::vector<QWidget*> controls;
  ForEachShown(root, [&](const QWidget* widget) {
    if (tried->contains(widget) || !widget->isEnabled() || !WhollySeen(widget)) return;
    // Buttons with a text: what the text's colour tells.
    if (qobject_cast<const QPushButton*>(widget) && !qobject_cast<const QPushButton*>(widget)->text().isEmpty())
      controls.push_back(const_cast<QWidget*>(widget));
  });
  for (QWidget* control : controls) {
    tried->insert(control);
    if (control->width() < 4 || control->height() < 4) continue;
    const QImage enabled = Grab(control);
    control->setEnabled(false);
    const QImage disabled = Grab(control);
    control->setEnabled(true);
    if (LooksTheSame(enabled, disabled) && (KeepPair(u"disabled"_qs, enabled, disabled), true))
      faults << Describe(control, qobject_cast<QPushButton*>(control)->text()) + u": looks the same disabled"_qs;
  }
  // Menus: each entry of each menu, drawn enabled and disabled.
  for (QMenu* menu : root->findChildren<QMenu*>()) {
    // A menu whose button is disabled shows every entry disabled.
    if (tried->contains(menu) || menu->actions().isEmpty() || !menu->isEnabled()) continue;
    tried->insert(menu);
    // Away from the pointer, so that no entry is highlighted.
    QCursor::setPos(root->screen()->geometry().bottomRight());
    menu->popup(root->screen()->geometry().topLeft());
    menu->setActiveAction(nullptr);
    if (!QTest::qWaitForWindowExposed(menu)) continue;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() || action->text().isEmpty()) continue;
      const bool was = action->isEnabled();
      action->setEnabled(true);
      const QRect area = menu->actionGeometry(action);
      const QImage enabled = menu->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
      action->setEnabled(false);
      const QImage disabled = menu->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
      action->setEnabled(was);
      if (LooksTheSame(enabled, disabled) && (KeepPair(u"menu"_qs, enabled, disabled), true))
        faults << QStringLiteral("menu entry \"%1\": looks the same disabled").arg(WithoutMnemonic(action->text()));
      break;
    }
    menu->hide();
  }
  return faults;
}

QStringList UnnamedControls(const QWidget* root) {
  QStringList faults;
  ForEachShown(root, [&](const QWidget* widget) {
    // A header is read as part of its view.
    if (qobject_cast<const QHeaderView*>(widget)) return;
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const bool input = qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
                       qobject_cast<const QSlider*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
                       (qobject_cast<const QLineEdit*>(widget) && TakesFocus(widget)) ||
                       (button && button->text().trimmed().isEmpty() && widget->focusPolicy() != Qt::NoFocus);
    if (!input) return;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    if (accessible == nullptr || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
      faults << Describe(widget, QString()) + u": no accessible name"_qs;
      return;
    }
    // A box the screen reader names by the value it shows tells nothing of
    // what the value is for: its label names it (a buddy, which the screen
    // reader hears of as the box's label), or a name of its own (which Qt
    // reports as the name on Windows). A box in a table cell is named by
    // its column.
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    if (combo == nullptr || combo->currentText().isEmpty() || !combo->accessibleName().isEmpty()) return;
    if (accessible->text(QAccessible::Name) != combo->currentText()) return;
    if (!accessible->relations(QAccessible::Label).isEmpty()) return;
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
      if (const auto* view = qobject_cast<const QAbstractItemView*>(up); view && view->viewport()->isAncestorOf(widget))
        return;
    faults << Describe(widget, combo->currentText()) + u": named by its value"_qs;
  });
  return faults;
}

namespace {

bool RowHidden(const QAbstractItemView* view, int row) {
  if (const auto* table = qobject_cast<const QTableView*>(view)) return table->isRowHidden(row);
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->isRowHidden(row, view->rootIndex());
  return false;
}

}  // namespace

QStringList StrayIndexWidgets(const QWidget* root) {
  QStringList stray;
  ForEachShown(root, [&](const QWidget* widget) {
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr || view->model() == nullptr) return;
    const QAbstractItemModel* model = view->model();
    const QModelIndex parent = view->rootIndex();
    for (int row = 0; row < model->rowCount(parent); ++row) {
      for (int column = 0; column < model->columnCount(parent); ++column) {
        const QModelIndex index = model->index(row, column, parent);
        const QWidget* cellWidget = view->indexWidget(index);
        if (cellWidget == nullptr || !cellWidget->isVisible()) continue;
        const QRect cell = view->visualRect(index);
        const QRect at = cellWidget->geometry();
        const QString where = QStringLiteral("%1 of row %2, column %3")
                                  .arg(QString::fromLatin1(cellWidget->metaObject()->className()))
                                  .arg(row)
                                  .arg(column);
        if (RowHidden(view, row) || !cell.isValid())
          stray << Describe(view, QString()) + u": "_qs + where + u" shown for a hidden row"_qs;
        else if (cell.left() < view->viewport()->width() && cell.right() >= view->viewport()->width())
          stray << Describe(view, QString()) + u": "_qs + where + u" cut by the view's edge"_qs;
        else if (!cell.contains(at))
          stray << Describe(view, QString()) + QStringLiteral(": %1 lies at %2,%3 %4x%5, its cell at %6,%7 %8x%9")
                                                   .arg(where)
                                                   .arg(at.x())
                                                   .arg(at.y())
                                                   .arg(at.width())
                                                   .arg(at.height())
                                                   .arg(cell.x())
                                                   .arg(cell.y())
                                                   .arg(cell.width())
                                                   .arg(cell.height());
      }
    }
  });
  return stray;
}

QStringList SqueezedWidgets(const QWidget* window) {
  QStringList squeezed;
  const auto check = [&](const QWidget* widget) {
    const QLayout* layout = widget->layout();
    if (layout == nullptr) return;
    const QSize need = layout->minimumSize();
    if (need.width() > widget->width() || need.height() > widget->height())
      squeezed << Describe(widget, QString()) + QStringLiteral(": what it holds needs %1x%2, it has %3x%4")
                                                    .arg(need.width())
                                                    .arg(need.height())
                                                    .arg(widget->width())
                                                    .arg(widget->height());
  };
  check(window);
  ForEachShown(window, check);
  return squeezed;
}

QStringList SidewaysScrollBars(const QWidget* window) {
  QStringList faults;
  ForEachShown(window, [&](const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget);
    if (area == nullptr || !area->horizontalScrollBar()->isVisible()) return;
    const int beyond = area->horizontalScrollBar()->maximum();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(area)) {
      // A table may be wider than its view when its columns need it; one
      // whose stretched last column is wider than it needs could fit.
      const QHeaderView* header = nullptr;
      if (const auto* table = qobject_cast<const QTableView*>(view)) header = table->horizontalHeader();
      if (const auto* tree = qobject_cast<const QTreeView*>(view)) header = tree->header();
      if (header == nullptr || !header->stretchLastSection()) return;
      int last = header->count() - 1;
      while (last >= 0 && header->isSectionHidden(header->logicalIndex(last))) --last;
      if (last < 0) return;
      const int logical = header->logicalIndex(last);
      const int spare =
          header->sectionSize(logical) - std::max(header->sectionSizeHint(logical), view->sizeHintForColumn(logical));
      if (spare < beyond) return;
      faults << Describe(widget, QString()) +
                    QStringLiteral(": scrolls %1 px sideways while its last column has %2 px to spare")
                        .arg(beyond)
                        .arg(spare);
      return;
    }
    faults << Describe(widget, QString()) + QStringLiteral(": scrolls %1 px sideways").arg(beyond);
  });
  return faults;
}
