/*
 * Draws a folder tree as rings of segments around its total size and turns mouse positions back
 * into segments. A new layout or a resize goes through RenderMap, which paints rings and total
 * into an image and places the labels; paintEvent only copies that image and draws the labels over
 * it. HitTest serves the highlight, the tooltip, clicks and the context menu. The highlighted and
 * context segments refer into the tree behind m_layout, so they are forgotten before the layout is
 * replaced.
 */
#include "gui/pages/space/FileLightControl.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "gui/core/FileLiteInterface.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/Win32Error.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/process.h"

namespace {

constexpr int kCrowdedRing = 500;   // more segments than this make a ring crowded
constexpr double kTinySpan = 0.05;  // degrees below which a crowded ring stops
constexpr int kLabelsPerRing = 3;
constexpr int kLabelSkinColor = 16;

// Angles run counter-clockwise from the right, while screen y grows downwards, hence the minus
// sign. Around (100, 100) with radius 50, 90 degrees gives (100, 50), straight up.
QPointF PolarPoint(const QPointF& center, double radius, double degrees) {
  const double radians = degrees * M_PI / 180;
  return center + QPointF(radius * std::cos(radians), -radius * std::sin(radians));
}

bool IsFolder(const CFileLightSegment& segment) {
  return segment.kind == SegFolder || segment.kind == SegFolderLastRing;
}

}  // namespace

// Pushes the anchor outwards along its own direction to 6.25 ring widths from the centre and sets
// the text there; with rings 20 wide that is 125 pixels out. On false nothing is stored, so the
// caller can try another anchor. Labels placed earlier keep their room.
bool CMapLabels::TryPlace(const QString& text, const QPoint& anchor, double ringWidth) {
  const QPointF center = QRectF(m_bounds).center();
  const QPointF offset = QPointF(anchor) - center;
  const double distance = std::hypot(offset.x(), offset.y());
  // An anchor on the centre has no direction, and the scaling below would divide by zero.
  if (distance == 0) return false;
  const double radius = 5 * ringWidth * 1.25;
  const QPointF far = center + offset * (radius / distance);
  const QPoint point(static_cast<int>(std::floor(far.x() + 0.5)), static_cast<int>(std::floor(far.y() + 0.5)));
  const QSize size = QFontMetrics(m_font).size(Qt::TextSingleLine, text);
  QRectF rect(0, 0, size.width(), size.height());
  // The text extends away from the map: to the left when the line leads left, otherwise to the
  // right, which includes a line going straight up or down.
  if (point.x() < anchor.x())
    rect.moveBottomRight(point);
  else
    rect.moveBottomLeft(point);
  if (!QRectF(m_bounds).contains(rect)) return false;
  for (const CMapLabel& label : m_labels)
    if (label.textRect.intersects(rect)) return false;
  m_labels.push_back({text, anchor, point, m_font, rect});
  return true;
}

void CMapLabels::Draw(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(SkinColor(GetSkinColors(), kLabelSkinColor));
  for (const CMapLabel& label : m_labels) {
    const QPointF point(label.point);
    // The side is not stored but read back from the rectangle: text on the left ends exactly at
    // the point, and half a pixel allows for rounding. The line then runs under the whole text to
    // the point and on to the anchor.
    const bool textLeft = label.textRect.right() <= point.x() + 0.5;
    const QPointF farCorner = textLeft ? label.textRect.bottomLeft() : label.textRect.bottomRight();
    painter.drawLine(farCorner, point);
    painter.drawLine(point, QPointF(label.anchor));
    painter.drawEllipse(QPointF(label.anchor), 1.5, 1.5);
    painter.setFont(label.font);
    painter.drawText(label.textRect, Qt::AlignCenter | Qt::TextSingleLine, label.text);
  }
  painter.restore();
}

CFileLightControl::CFileLightControl(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_image(336, 280, QImage::Format_ARGB32_Premultiplied) {
  m_image.fill(Qt::transparent);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  // Move events must arrive with no button held, or the highlight would not follow the pointer.
  setMouseTracking(true);
  // The four actions are made once and reused; ContextActions gives them texts naming the segment
  // before each menu.
  m_analyzeAction = new QAction(QIcon(":/images/filelight-explore.png"), Tr("Analyze"), this);
  m_exploreAction = new QAction(QIcon(":/images/filelight-explore.png"), Tr("Explore Folder"), this);
  m_openAction = new QAction(QIcon(":/images/filelight-open.png"), Tr("Open File"), this);
  m_deleteAction = new QAction(QIcon(":/images/filelight-delete.png"), Tr("Delete File"), this);
  connect(m_analyzeAction, &QAction::triggered, this, &CFileLightControl::OnAnalyzeFolder);
  connect(m_exploreAction, &QAction::triggered, this, &CFileLightControl::OnExplorerFolder);
  connect(m_openAction, &QAction::triggered, this, &CFileLightControl::OnOpenFile);
  connect(m_deleteAction, &QAction::triggered, this, &CFileLightControl::OnDeleteFile);
}

// Null is accepted: ContextActions then offers no open action. Otherwise loading starts at once,
// ahead of the first context menu.
void CFileLightControl::SetFileLiteInterface(CFileLiteInterface* extensions) {
  m_extensions = extensions;
  if (m_extensions) m_extensions->StartLoading();
}

CFileLightControl::~CFileLightControl() = default;

QSize CFileLightControl::sizeHint() const { return QSize(336, 280); }

// Ring -1 together with an empty segment stands for no highlight; the two are set as a pair.
void CFileLightControl::ForgetHighlight() {
  m_highlightedRing = -1;
  m_highlighted = CFileLightSegment();
}

void CFileLightControl::ForgetSegments() {
  // Segments refer to the tree of the layout they came from, which may be
  // scanned again once the layout is gone.
  ForgetHighlight();
  m_context = CFileLightSegment();
  m_labels.reset();
}

void CFileLightControl::SetLayout(const CRadialLayout& layout) { SetLayout(CRadialLayout(layout)); }

void CFileLightControl::SetLayout(CRadialLayout&& layout) {
  ForgetSegments();
  // From here until RenderMap prepares it again, the raster still refers to the former segments,
  // so nothing may paint through it in between.
  m_layout = std::move(layout);
  RenderMap();
  update();
}

void CFileLightControl::Clear() {
  m_layout.Clear();
  // The raster refers to the segments it paints.
  m_raster.Prepare(m_layout, Center(), m_ringWidth, kCrowdedRing, kTinySpan);
  m_image.fill(Qt::transparent);
  ForgetSegments();
  // Painted at once instead of queued, so the old map is off the screen when Clear returns.
  repaint();
}

CRadialLayout CFileLightControl::TakeLayout() {
  Clear();
  CRadialLayout layout = std::move(m_layout);
  m_layout.Clear();
  return layout;
}

QPointF CFileLightControl::Center() const { return QRectF(0, 0, width(), height()).center(); }

void CFileLightControl::RenderMap() {
  // The image of the same size is painted over again: a fresh one costs its
  // memory's first touch on every map.
  if (m_image.size() != size()) m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  // The division is done in whole numbers, so rings are whole pixels wide: 336 by 280 gives 280 /
  // 16 = 17. A side shorter than 16 gives 0, which the label, hit and repaint code treat as no
  // map.
  m_ringWidth = static_cast<double>(std::min(width(), height()) / 16);
  m_raster.Prepare(m_layout, Center(), m_ringWidth, kCrowdedRing, kTinySpan);
  m_raster.Paint(m_image, m_image.rect(), m_normal, {});
  PlaceLabels(rect());
  // The total is painted into the image after the segments, so that it lies on top. Labels stay
  // out of the image, and repainting one segment therefore cannot damage them.
  QPainter painter(&m_image);
  DrawTotal(painter);
}

void CFileLightControl::DrawTotal(QPainter& painter) {
  if (m_layout.totalSize > 0) painter.drawText(rect(), Qt::AlignCenter, FormatSizeText(m_layout.totalSize));
}

// Inner rings come first and, within a ring, larger segments, so these get the free room before
// the rest. A segment for which no anchor fits goes without a label.
void CFileLightControl::PlaceLabels(const QRect& bounds) {
  m_labels = std::make_unique<CMapLabels>(bounds, font());
  // A ring width of 0 shows no ring, so nothing is labelled.
  if (m_ringWidth <= 0) return;
  const QPointF c = Center();
  // Ninths of the segment's span, tried from the middle outwards on alternating sides. A segment
  // centred at 45 degrees and 90 wide is tried at 45, 55, 35, 65 and so on, ending at 85 and 5,
  // still inside its edges.
  static constexpr int kSteps[] = {0, 1, -1, 2, -2, 3, -3, 4, -4};
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
    // The three largest in one pass: a crowded ring holds a segment per
    // file, and ordering them all would cost more than the frame.
    const CFileLightSegment* largest[kLabelsPerRing] = {};
    size_t count = 0;
    for (const CFileLightSegment& segment : m_layout.rings[ring]) {
      // The array stays sorted from large to small, and equal sizes keep their order. Sizes 5, 9,
      // 7 are held as 9, 7, 5; an 8 then pushes out the 5 and leaves 9, 8, 7.
      if (count == kLabelsPerRing && largest[count - 1]->size >= segment.size) continue;
      size_t at = count < kLabelsPerRing ? count++ : count - 1;
      for (; at > 0 && largest[at - 1]->size < segment.size; --at) largest[at] = largest[at - 1];
      largest[at] = &segment;
    }
    for (size_t i = 0; i < count; ++i) {
      const CFileLightSegment& segment = *largest[i];
      // Both values go in with one arg call, so a file name that itself contains "%2" is not
      // filled in.
      const QString text = Tr("%1 (%2)").arg(segment.Name(), FormatSizeText(segment.size));
      // The middle of the ring: ring 0 starts one ring width from the centre, so with width 17 its
      // radius is 17 + 8.5 = 25.5.
      const double radius = (ring + 1) * m_ringWidth + m_ringWidth / 2;
      for (int step : kSteps) {
        const QPoint anchor = PolarPoint(c, radius, segment.centerAngle + step * segment.spanAngle / 9).toPoint();
        if (m_labels->TryPlace(text, anchor, m_ringWidth)) break;
      }
    }
  }
}

// The ring may be set while the segment is empty, when the point lies in a gap, so callers must
// test the segment. On a border shared by two segments the first in the list wins.
CFileLightControl::CHit CFileLightControl::HitTest(const QPointF& point) const {
  CHit hit;
  if (m_ringWidth <= 0) return hit;
  const QPointF c = QRectF(m_image.rect()).center();
  const double dx = point.x() - c.x(), dy = -(point.y() - c.y());
  const double distance = std::hypot(dx, dy);
  // The disc inside the first ring width belongs to the total and gives -1. With width 17, a
  // distance of 40 gives 2 - 1 = ring 1.
  const int ring = static_cast<int>(distance / m_ringWidth) - 1;
  if (ring < 0 || ring >= CRadialLayout::kRings) return hit;
  hit.ring = ring;
  double angle = std::atan2(dy, dx) * 180 / M_PI;
  // atan2 yields -180 to 180, but the comparison below works on 0 to 360: straight down becomes
  // 270 instead of -90.
  if (angle < 0) angle += 360;
  for (const CFileLightSegment& segment : m_layout.rings[ring])
    if (segment.StartAngle() <= angle && angle <= segment.EndAngle()) {
      hit.segment = segment;
      break;
    }
  return hit;
}

// Kinds other than folder and file give an empty text, which shows no tooltip.
QString CFileLightControl::SegmentToolTip(const CFileLightSegment& segment) const {
  if (IsFolder(segment)) return Tr("Folder:") + segment.Name() + "\n" + Tr("Size:%1").arg(FormatSizeText(segment.size));
  if (segment.kind == SegFile)
    return Tr("File: ") + segment.Name() + "\n" + Tr("Size: %1").arg(FormatSizeText(segment.size));
  return QString();
}

// Paints with the highlight as it stands at the call, so the highlight members must be updated
// first. An empty segment or ring -1 is ignored, which lets callers pass a previous highlight that
// never existed.
void CFileLightControl::RepaintSegment(int ring, const CFileLightSegment& segment) {
  if (segment.IsEmpty() || ring < 0 || m_ringWidth <= 0) return;
  const QRect area = m_raster.Bounds(ring, segment, m_normal.toothLength).intersected(m_image.rect());
  m_raster.Paint(m_image, area, m_normal, {m_highlightedRing, m_highlighted, &m_highlight});
  // The total may reach over the inner ring; it is drawn over it again.
  QPainter painter(&m_image);
  // Outside the area the total is still in the image, and drawing it there again would thicken its
  // smooth edges.
  painter.setClipRect(area);
  DrawTotal(painter);
}

void CFileLightControl::mouseMoveEvent(QMouseEvent* event) {
  const CHit hit = HitTest(event->position());
  if (hit.segment.IsEmpty() || hit.ring < 0) {
    if (!m_highlighted.IsEmpty()) {
      // Copies are taken because the members are cleared before the repaint; otherwise the segment
      // would be painted highlighted again.
      const int ring = m_highlightedRing;
      const CFileLightSegment segment = m_highlighted;
      ForgetHighlight();
      RepaintSegment(ring, segment);
      repaint();
      setToolTip(QString());
    }
    return;
  }
  if (hit.ring != m_highlightedRing || hit.segment != m_highlighted) {
    const int ring = m_highlightedRing;
    const CFileLightSegment segment = m_highlighted;
    // The new highlight is stored before both repaints: the old segment then comes out plain and
    // the new one highlighted. Moves within the same segment skip all this work.
    m_highlightedRing = hit.ring;
    m_highlighted = hit.segment;
    RepaintSegment(ring, segment);
    RepaintSegment(hit.ring, hit.segment);
    setToolTip(SegmentToolTip(hit.segment));
    repaint();
  }
}

void CFileLightControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const CHit hit = HitTest(event->position());
  // The signal comes last and carries the path as text, so a receiver may replace the layout at
  // once.
  if (IsFolder(hit.segment)) emit FolderClicked(hit.segment.Path());
}

void CFileLightControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(0, 0, m_image);
  if (m_labels) m_labels->Draw(painter);
}

// Qt sends a paint event after a resize, so no update is requested here.
void CFileLightControl::resizeEvent(QResizeEvent*) { RenderMap(); }

// Remembers the segment in m_context, because an action's triggered signal does not say which
// segment was meant. A point outside any folder or file gives an empty list, and no menu opens.
QList<QAction*> CFileLightControl::ContextActions(const QPoint& point) {
  const CHit hit = HitTest(point);
  const QString name = hit.segment.Name();
  if (IsFolder(hit.segment)) {
    m_context = hit.segment;
    m_exploreAction->setText(Tr("Explore folder '%1'").arg(name));
    return {m_exploreAction, m_analyzeAction};
  }
  if (hit.segment.kind == SegFile) {
    m_context = hit.segment;
    m_deleteAction->setText(Tr("Delete file '%1'").arg(name));
    const int dot = name.lastIndexOf('.');
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot
    // gives an empty suffix.
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    if (m_extensions && m_extensions->IsKnownExtension(suffix.toStdU16String())) {
      m_openAction->setText(Tr("Open file '%1'").arg(name));
      return {m_openAction, m_deleteAction};
    }
    return {m_deleteAction};
  }
  return {};
}

void CFileLightControl::contextMenuEvent(QContextMenuEvent* event) {
  const QList<QAction*> actions = ContextActions(event->pos());
  if (actions.isEmpty()) return;
  // The menu only borrows the actions, which belong to the control and outlive it. The chosen slot
  // runs before exec returns.
  QMenu menu(this);
  menu.addActions(actions);
  menu.exec(mapToGlobal(event->pos()));
}

void CFileLightControl::OnAnalyzeFolder() {
  if (!m_context.IsEmpty()) emit FolderClicked(m_context.Path());
}

// The context is used up by the call, so triggering the action again without a new menu does
// nothing.
void CFileLightControl::ShellVerb(const char16_t* verb) {
  if (m_context.IsEmpty()) return;
  const std::u16string path = m_context.Path().toStdU16String();
  ShellExecuteW(nullptr, verb, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  m_context = CFileLightSegment();
}

void CFileLightControl::OnExplorerFolder() { ShellVerb(u"explore"); }

void CFileLightControl::OnOpenFile() { ShellVerb(u"open"); }

void CFileLightControl::OnDeleteFile() {
  const CFileLightSegment target = m_context;
  m_context = CFileLightSegment();
  if (target.IsEmpty()) return;
  QMessageBox confirm(QMessageBox::Information, Tr("Confirm file deletion"),
                      Tr("Are you sure you want to permanently delete file '%1' ?").arg(target.Name()),
                      QMessageBox::NoButton, this);
  // Plain text shows a name such as "a<b>.txt" literally rather than as markup.
  confirm.setTextFormat(Qt::PlainText);
  QPushButton* remove = confirm.addButton(Tr("Delete File"), QMessageBox::YesRole);
  QPushButton* cancel = confirm.addButton(Tr("Cancel"), QMessageBox::NoRole);
  // Cancel is the default, so pressing Enter at once deletes nothing; the deletion below needs a
  // click on the other button.
  confirm.setDefaultButton(cancel);
  confirm.exec();
  if (confirm.clickedButton() != remove) return;
  const std::u16string path = target.Path().toStdU16String();
  // DeleteFileW bypasses the Recycle Bin, as the question says. The map is not changed here;
  // NeedUpdate leaves that to its receiver.
  if (DeleteFileW(path.c_str())) {
    emit NeedUpdate();
    return;
  }
  // Read straight away, since building the message box may make system calls that overwrite the
  // error code.
  const DWORD error = GetLastError();
  // The box shows rich text: the file name and the system's text are
  // escaped so that a name cannot become markup.
  QMessageBox failed(QMessageBox::Critical, Tr("Could not delete file"),
                     Tr("Error <br><br> %1 <br><br> occured during deletion of file '%2'")
                         .arg(Win32ErrorText(error).toHtmlEscaped(), target.Name().toHtmlEscaped()),
                     QMessageBox::Ok, this);
  failed.setTextFormat(Qt::RichText);
  failed.exec();
}
