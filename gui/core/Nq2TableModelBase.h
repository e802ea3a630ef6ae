// CNq2TableModelBase: the base of every table model of the main program. It
// holds no data; its header answers left and vertically centred alignment
// for the columns, and everything else as the item model does. Models that
// show header texts answer the display role themselves and come here for
// the rest.
#pragma once

#include <QAbstractTableModel>

class CNq2TableModelBase : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;
  ~CNq2TableModelBase() override = default;

  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};
