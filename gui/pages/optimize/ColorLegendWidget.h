// CColorLegendWidget: the strip under the cluster map that explains its
// colours (a swatch and a text for eleven block kinds, and the note that
// fragmented blocks are outlined), with "Properties..." for the colour
// dialog and "Find..." to locate a file of the displayed drive on the map.
// Where the strip is short of room the note goes on below the swatches.
#pragma once

#include <QSize>
#include <QWidget>
#include <functional>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class QGridLayout;
class QPushButton;
class CAccLabel;

class CColorLegendWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CColorLegendWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CColorLegendWidget() override;
  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

  // The kind shown at a place of the grid; 13 where there is none.
  static int KindAt(int row, int column);
  void AddLabel(const QString& text, int row, int column);
  void AddSwatch(int row, int column);
  void BuildSwatches();

  QGridLayout* LegendGrid() const { return m_legendGrid; }
  QPushButton* PropertiesButton() const { return m_propertiesButton; }
  QPushButton* FindButton() const { return m_findButton; }
  CAccLabel* NoteLabel() const { return m_note; }

  // How the file to find is asked for (title, root folder → path, empty
  // when none was chosen); the program's own picker unless set (tests).
  using FilePicker = std::function<QString(QWidget* parent, const QString& title, const QString& root)>;
  static void SetFilePicker(FilePicker picker);

 public slots:
  void LaunchColorDialog();
  void LaunchFindDialog();
  void EnableInput(bool enabled);

 private:
  COptimizeWidgetParts m_parts;
  QGridLayout* m_legendGrid;
  QPushButton* m_propertiesButton;
  QPushButton* m_findButton;
  CAccLabel* m_note;
};
