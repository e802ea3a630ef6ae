// CLegendColorDlg: "Bitmap Properties", where the user picks the colour of
// each kind of map cell. It works on its own copy of the stored colours and
// writes all 13 back only on "Ok"; a write that fails keeps the dialog open
// with a warning naming the error, so no choice is lost unnoticed.
#pragma once

#include <QDialog>
#include <functional>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/BitmapColorTable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class QPushButton;
class QTableWidget;
class CClickHereWidget;

class CLegendColorDlg : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kRows = 12;

  explicit CLegendColorDlg(const COptimizeWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // The kind a row edits; 13 for a row outside 0..11.
  static int RowKind(int row);
  void FillRows();

  QTableWidget* Table() const { return m_table; }
  QPushButton* ChangeButton() const { return m_change; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  const BitmapColorTable& Colors() const { return m_colors; }

  // How a row's new colour is asked for; the standard colour dialog unless
  // set (tests answer it). An invalid colour is a cancelled choice.
  using ColorChooser = std::function<QColor(const QColor& current, QWidget* parent)>;
  static void SetColorChooser(ColorChooser chooser);

 public slots:
  void ChangeSelectedColor();
  void ChangeColorRow(int row);
  void RestoreDefaults();
  void Save();

 private:
  COptimizeWidgetParts m_parts;
  QTableWidget* m_table;
  QPushButton* m_change;
  QPushButton* m_defaults;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  CClickHereWidget* m_help;
  BitmapColorTable m_colors;
};
