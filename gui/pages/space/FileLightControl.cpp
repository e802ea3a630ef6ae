#include "FileLightControl.h"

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

#include "App.h"
#include "FileLiteInterface.h"
#include "Numbers.h"
#include "Skin.h"
#include "Translation.h"
#include "Win32Error.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/process.h"

namespace {

constexpr int kCrowdedRing = 500;       // more segments than this make a ring crowded
constexpr double kTinySpan = 0.05;      // degrees below which a crowded ring stops
constexpr int kLabelsPerRing = 3;
constexpr int kLabelSkinColor = 16;

QPointF PolarPoint(const QPointF& center, double radius, double degrees) {
  const double radians = degrees * M_PI / 180;
  return center + QPointF(radius * std::cos(radians), -radius * std::sin(radians));
}

QRectF Square(const QPointF& center, double radius) {
  return QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
}

QColor WithAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

bool IsFolder(const CFileLightSegment& segment) {
  return segment.kind == SegFolder || segment.kind == SegFolderLastRing;
}

}  // namespace

CSegmentPalette CSegmentPalette::Normal() {
  CSegmentPalette palette;
  palette.type = 0;
  palette.folderEnd = QColor(255, 255, 255);
  palette.folderStart = QColor(255, 212, 111);
  palette.toothEnd = QColor(255, 212, 111);
  palette.toothStart = QColor(111, 95, 50);
  palette.fileEnd = QColor(52, 103, 221);
  palette.fileStart = QColor(102, 149, 255);
  return palette;
}

CSegmentPalette CSegmentPalette::Highlight() {
  CSegmentPalette palette;
  palette.type = 1;
  palette.folderEnd = QColor(255, 255, 255);
  palette.folderStart = QColor(255, 223, 148);
  palette.toothEnd = QColor(255, 242, 141);
  palette.toothStart = QColor(141, 135, 80);
  palette.fileEnd = QColor(255, 255, 255);
  palette.fileStart = QColor(204, 204, 219);
  return palette;
}

bool CMapLabels::TryPlace(const QString& text, const QPoint& anchor, double ringWidth) {
  const QPointF center = QRectF(m_bounds).center();
  const QPointF offset = QPointF(anchor) - center;
  const double distance = std::hypot(offset.x(), offset.y());
  if (distance == 0) return false;
  const double radius = 5 * ringWidth * 1.25;
  const QPointF far = center + offset * (radius / distance);
  const QPoint point(static_cast<int>(std::floor(far.x() + 0.5)), static_cast<int>(std::floor(far.y() + 0.5)));
  const QSize size = QFontMetrics(m_font).size(Qt::TextSingleLine, text);
  QRectF rect(0, 0, size.width(), size.height());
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
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_image(336, 280, QImage::Format_ARGB32_Premultiplied) {
  m_image.fill(Qt::transparent);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  setMouseTracking(true);
  m_analyzeAction = new QAction(QIcon(":/images/filelight-explore.png"), Tr("Analyze"), this);
  m_exploreAction = new QAction(QIcon(":/images/filelight-explore.png"), Tr("Explore Folder"), this);
  m_openAction = new QAction(QIcon(":/images/filelight-open.png"), Tr("Open File"), this);
  m_deleteAction = new QAction(QIcon(":/images/filelight-delete.png"), Tr("Delete File"), this);
  connect(m_analyzeAction, &QAction::triggered, this, &CFileLightControl::OnAnalyzeFolder);
  connect(m_exploreAction, &QAction::triggered, this, &CFileLightControl::OnExplorerFolder);
  connect(m_openAction, &QAction::triggered, this, &CFileLightControl::OnOpenFile);
  connect(m_deleteAction, &QAction::triggered, this, &CFileLightControl::OnDeleteFile);
  SetFileLiteInterface(GetFileLiteInterface());
}

void CFileLightControl::SetFileLiteInterface(CFileLiteInterface* extensions) {
  m_extensions = extensions;
  if (m_extensions) m_extensions->StartLoading();
}

CFileLightControl::~CFileLightControl() = default;

QSize CFileLightControl::sizeHint() const { return QSize(336, 280); }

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
  m_layout = std::move(layout);
  RenderMap();
  update();
}

void CFileLightControl::Clear() {
  m_layout.Clear();
  m_image.fill(Qt::transparent);
  ForgetSegments();
  repaint();
}

CRadialLayout CFileLightControl::TakeLayout() {
  Clear();
  CRadialLayout layout = std::move(m_layout);
  m_layout.Clear();
  return layout;
}

QPointF CFileLightControl::Center() const { return QRectF(0, 0, width(), height()).center(); }

int CFileLightControl::ToothCount(double span) { return static_cast<int>(span / 20 + 1); }

QPainterPath CFileLightControl::SectorPath(int ring, const CFileLightSegment& segment) const {
  const QPointF c = Center();
  const double inner = (ring + 1) * m_ringWidth, outer = (ring + 2) * m_ringWidth;
  const double s0 = segment.StartAngle(), s1 = segment.EndAngle();
  QPainterPath path(PolarPoint(c, inner, s0));
  path.lineTo(PolarPoint(c, outer, s0));
  path.arcTo(Square(c, outer), s0, segment.spanAngle);
  path.lineTo(PolarPoint(c, inner, s1));
  path.arcTo(Square(c, inner), s1, -segment.spanAngle);
  path.closeSubpath();
  return path;
}

bool CFileLightControl::DrawSegment(QPainter& painter, int ring, const CSegmentPalette& palette,
                                    const CFileLightSegment& segment, bool crowded) {
  if (crowded && segment.spanAngle < kTinySpan) return true;
  const QPointF c = Center();
  const double inner = (ring + 1) * m_ringWidth, outer = (ring + 2) * m_ringWidth;
  const double s0 = segment.StartAngle(), span = segment.spanAngle;
  const double startAngle = NormalizeAngle(s0);
  const double endPosition = std::clamp(span / 360, 0.0, 1.0);

  if (segment.kind == SegFolderLastRing) {
    const int teeth = ToothCount(span);
    const double part = span / teeth;
    QConicalGradient toothFill(c, startAngle);
    toothFill.setColorAt(0, palette.toothStart);
    toothFill.setColorAt(endPosition, palette.toothEnd);
    for (int i = 0; i < teeth; ++i) {
      const double middle = s0 + part / 2 + i * part;
      QPainterPath tooth(PolarPoint(c, outer, middle - part / 2));
      tooth.arcTo(Square(c, outer), middle - part / 2, part);
      tooth.lineTo(PolarPoint(c, outer + palette.toothLength, middle));
      tooth.lineTo(PolarPoint(c, outer, middle - part / 2));
      painter.fillPath(tooth, toothFill);
    }
  }

  QColor start(255, 0, 0), end(255, 0, 0);
  if (IsFolder(segment)) {
    start = palette.folderStart;
    end = palette.folderEnd;
  } else if (segment.kind == SegFile) {
    start = palette.fileStart;
    end = palette.fileEnd;
  }
  const QPainterPath sector = SectorPath(ring, segment);
  QConicalGradient fill(c, startAngle);
  fill.setColorAt(0, start);
  fill.setColorAt(endPosition, end);
  painter.fillPath(sector, fill);
  if (outer > 0) {
    QRadialGradient overlay(c, outer);
    overlay.setColorAt(0, WithAlpha(end, palette.overlayAlpha));
    overlay.setColorAt(inner / outer, WithAlpha(end, palette.overlayAlpha));
    overlay.setColorAt(1, WithAlpha(start, palette.overlayAlpha));
    painter.fillPath(sector, overlay);
  }
  return false;
}

void CFileLightControl::RenderMap() {
  // The image of the same size is painted over again: a fresh one costs its
  // memory's first touch on every map.
  if (m_image.size() != size()) m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  m_image.fill(Qt::transparent);
  m_ringWidth = static_cast<double>(std::min(width(), height()) / 16);
  QPainter painter(&m_image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_ringWidth > 0) {
    for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
      const auto& segments = m_layout.rings[ring];
      const bool crowded = segments.size() > kCrowdedRing;
      for (const CFileLightSegment& segment : segments)
        if (DrawSegment(painter, ring, m_normal, segment, crowded)) break;
    }
  }
  PlaceLabels(rect());
  if (m_layout.totalSize > 0) painter.drawText(rect(), Qt::AlignCenter, FormatSizeText(m_layout.totalSize));
}

void CFileLightControl::PlaceLabels(const QRect& bounds) {
  m_labels = std::make_unique<CMapLabels>(bounds, font());
  // A ring width of 0 shows no ring, so nothing is labelled.
  if (m_ringWidth <= 0) return;
  const QPointF c = Center();
  static constexpr int kSteps[] = {0, 1, -1, 2, -2, 3, -3, 4, -4};
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
    // The three largest in one pass: a crowded ring holds a segment per
    // file, and ordering them all would cost more than the frame.
    const CFileLightSegment* largest[kLabelsPerRing] = {};
    size_t count = 0;
    for (const CFileLightSegment& segment : m_layout.rings[ring]) {
      if (count == kLabelsPerRing && largest[count - 1]->size >= segment.size) continue;
      size_t at = count < kLabelsPerRing ? count++ : count - 1;
      for (; at > 0 && largest[at - 1]->size < segment.size; --at) largest[at] = largest[at - 1];
      largest[at] = &segment;
    }
    for (size_t i = 0; i < count; ++i) {
      const CFileLightSegment& segment = *largest[i];
      const QString text = Tr("%1 (%2)").arg(segment.Name(), FormatSizeText(segment.size));
      const double radius = (ring + 1) * m_ringWidth + m_ringWidth / 2;
      for (int step : kSteps) {
        const QPoint anchor = PolarPoint(c, radius, segment.centerAngle + step * segment.spanAngle / 9).toPoint();
        if (m_labels->TryPlace(text, anchor, m_ringWidth)) break;
      }
    }
  }
}

CFileLightControl::CHit CFileLightControl::HitTest(const QPointF& point) const {
  CHit hit;
  if (m_ringWidth <= 0) return hit;
  const QPointF c = QRectF(m_image.rect()).center();
  const double dx = point.x() - c.x(), dy = -(point.y() - c.y());
  const double distance = std::hypot(dx, dy);
  const int ring = static_cast<int>(distance / m_ringWidth) - 1;
  if (ring < 0 || ring >= CRadialLayout::kRings) return hit;
  hit.ring = ring;
  double angle = std::atan2(dy, dx) * 180 / M_PI;
  if (angle < 0) angle += 360;
  for (const CFileLightSegment& segment : m_layout.rings[ring])
    if (segment.StartAngle() <= angle && angle <= segment.EndAngle()) {
      hit.segment = segment;
      break;
    }
  return hit;
}

QString CFileLightControl::SegmentToolTip(const CFileLightSegment& segment) const {
  if (IsFolder(segment))
    return Tr("Folder:") + segment.Name() + "\n" + Tr("Size:%1").arg(FormatSizeText(segment.size));
  if (segment.kind == SegFile)
    return Tr("File: ") + segment.Name() + "\n" + Tr("Size: %1").arg(FormatSizeText(segment.size));
  return QString();
}

void CFileLightControl::RedrawSegment(int ring, const CFileLightSegment& segment, const CSegmentPalette& palette) {
  if (segment.IsEmpty() || ring < 0) return;
  QPainter painter(&m_image);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawSegment(painter, ring, palette, segment, false);
}

void CFileLightControl::mouseMoveEvent(QMouseEvent* event) {
  const CHit hit = HitTest(event->position());
  if (hit.segment.IsEmpty() || hit.ring < 0) {
    if (!m_highlighted.IsEmpty()) {
      RedrawSegment(m_highlightedRing, m_highlighted, m_normal);
      ForgetHighlight();
      repaint();
      setToolTip(QString());
    }
    return;
  }
  if (hit.ring != m_highlightedRing || hit.segment != m_highlighted) {
    RedrawSegment(m_highlightedRing, m_highlighted, m_normal);
    RedrawSegment(hit.ring, hit.segment, m_highlight);
    m_highlightedRing = hit.ring;
    m_highlighted = hit.segment;
    setToolTip(SegmentToolTip(hit.segment));
    repaint();
  }
}

void CFileLightControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const CHit hit = HitTest(event->position());
  if (IsFolder(hit.segment)) emit FolderClicked(hit.segment.Path());
}

void CFileLightControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(0, 0, m_image);
  if (m_labels) m_labels->Draw(painter);
}

void CFileLightControl::resizeEvent(QResizeEvent*) { RenderMap(); }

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
  QMenu menu(this);
  menu.addActions(actions);
  menu.exec(mapToGlobal(event->pos()));
}

void CFileLightControl::OnAnalyzeFolder() {
  if (!m_context.IsEmpty()) emit FolderClicked(m_context.Path());
}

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
                      Tr("Are you sure you want to permanently delete file '%1' ?").arg(target.Name()), QMessageBox::NoButton,
                      this);
  confirm.setTextFormat(Qt::PlainText);
  QPushButton* remove = confirm.addButton(Tr("Delete File"), QMessageBox::YesRole);
  QPushButton* cancel = confirm.addButton(Tr("Cancel"), QMessageBox::NoRole);
  confirm.setDefaultButton(cancel);
  confirm.exec();
  if (confirm.clickedButton() != remove) return;
  const std::u16string path = target.Path().toStdU16String();
  if (DeleteFileW(path.c_str())) {
    emit NeedUpdate();
    return;
  }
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
