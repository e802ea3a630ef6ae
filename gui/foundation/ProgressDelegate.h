// Paints a progress bar of three skin pictures inside the cells of chosen
// columns of an item view: the cell's display text as the label, its
// Qt::UserRole number as the percent done. Other columns are painted as by
// QItemDelegate. No cell it paints shows a focus rectangle.
#pragma once

#include <QItemDelegate>
#include <QPixmap>
#include <QSet>
#include <QString>

class ProgressDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  ProgressDelegate();

  void SetImageBaseName(const QString& name) { m_imageBaseName = name; }
  void SetTextBesideBar(bool beside) { m_textBesideBar = beside; }
  void AddColumn(int column) { m_columns.insert(column); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void drawFocus(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect) const override;

 private:
  struct Pictures {
    QString skinFolder;
    QString baseName;
    QPixmap full;
    QPixmap empty;
    QPixmap frame;
  };
  // The three pictures of the current skin, read once per skin and name
  // rather than for every cell painted.
  const Pictures& CurrentPictures() const;

  QString m_imageBaseName;
  QSet<int> m_columns;
  bool m_textBesideBar = true;
  mutable Pictures m_pictures;
  mutable bool m_picturesLoaded = false;
};

ProgressDelegate* CreateProgressDelegate(int column, QObject* parent);
ProgressDelegate* CreateProgressDelegate(int column, const QString& image_base_name, bool text_beside_bar,
                                         QObject* parent);
