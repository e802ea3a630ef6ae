// CFileLightControl: the space explorer's radial map. The rings of a
// CRadialLayout are rendered once into an ARGB image (CMapRaster) and copied
// to the screen on each paint; hovering repaints only the pixels of the two
// segments involved.
// Labels of the largest segments (CMapLabels) are drawn over the image.
#pragma once

#include <QAction>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QWidget>
#include <memory>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/pages/space/MapRaster.h"
#include "gui/pages/space/RadialLayout.h"

class CFileLiteInterface;

struct CMapLabel {
  QString text;
  QPoint anchor;  // on the ring
  QPoint point;   // outside the rings
  QFont font;
  QRectF textRect;
};

class CMapLabels {
 public:
  CMapLabels(const QRect& bounds, const QFont& font) : m_bounds(bounds), m_font(font) {}
  // Adds a label for the anchor unless its text would leave the bounds or
  // cover a label placed before.
  bool TryPlace(const QString& text, const QPoint& anchor, double ringWidth);
  void Draw(QPainter& painter) const;
  const std::vector<CMapLabel>& Labels() const { return m_labels; }

 private:
  QRect m_bounds;
  QFont m_font;
  std::vector<CMapLabel> m_labels;
};

class CFileLightControl : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CFileLightControl(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CFileLightControl() override;

  QSize sizeHint() const override;
  void SetLayout(const CRadialLayout& layout);
  // The same, taking the layout over (a big map is not copied).
  void SetLayout(CRadialLayout&& layout);
  void Clear();
  // Clears the map and hands its layout over emptied, with its memory, for
  // the next build (BuildRadialLayout) to fill.
  CRadialLayout TakeLayout();

  // Ring (−1 for none) and segment under a point of the widget.
  struct CHit {
    int ring = -1;
    CFileLightSegment segment;
  };
  CHit HitTest(const QPointF& point) const;
  QString SegmentToolTip(const CFileLightSegment& segment) const;
  // Makes the segment at the point the context segment and gives the menu's
  // entries in order (none when nothing is hit).
  QList<QAction*> ContextActions(const QPoint& point);

  const QImage& MapImage() const { return m_image; }
  double RingWidth() const { return m_ringWidth; }
  const CMapLabels* Labels() const { return m_labels.get(); }
  const CFileLightSegment& HighlightedSegment() const { return m_highlighted; }
  // The extension list asked before a file is offered to open, the one
  // the explorer's controller holds (none: no file is offered); loading
  // starts here.
  void SetFileLiteInterface(CFileLiteInterface* extensions);
  // The number of teeth of a last-ring folder of this span.
  static int ToothCount(double span) { return CMapRaster::ToothCount(span); }

 signals:
  void FolderClicked(const QString& path);
  void NeedUpdate();

 public slots:
  void OnAnalyzeFolder();
  void OnExplorerFolder();
  void OnOpenFile();
  void OnDeleteFile();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void RenderMap();
  // Paints the pixels a segment may touch again, with the highlight as it
  // now is, and the total over them.
  void RepaintSegment(int ring, const CFileLightSegment& segment);
  void DrawTotal(QPainter& painter);
  void PlaceLabels(const QRect& rect);
  void ForgetHighlight();
  void ForgetSegments();
  QPointF Center() const;
  void ShellVerb(const char16_t* verb);

  CRadialLayout m_layout;
  CSegmentPalette m_normal = CSegmentPalette::Normal();
  CSegmentPalette m_highlight = CSegmentPalette::Highlight();
  int m_highlightedRing = -1;
  CFileLightSegment m_highlighted;
  CFileLightSegment m_context;
  QImage m_image;
  CMapRaster m_raster;
  QAction* m_analyzeAction;
  QAction* m_exploreAction;
  QAction* m_openAction;
  QAction* m_deleteAction;
  std::unique_ptr<CMapLabels> m_labels;
  double m_ringWidth = 0;
  CFileLiteInterface* m_extensions = nullptr;
};
