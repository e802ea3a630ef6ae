// The common base of the widgets that show a set of option bits as check
// boxes, one box per bit, and report the whole set as one 32-bit value.
// A subclass creates its boxes, enters each in the box map under its bit,
// lays them out (which makes the group their Qt parent) and calls
// ConnectBoxes(true) as the last step of its constructor.
#pragma once

#include <QWidget>
#include <map>

#include "win/types.h"

class QCheckBox;

class COptionsCheckBoxGroupBase : public QWidget {
  Q_OBJECT

 public:
  explicit COptionsCheckBoxGroupBase(QWidget* parent = nullptr);
  ~COptionsCheckBoxGroupBase() override;

  // The options the boxes show now; a partly checked box counts as clear.
  DWORD GetOptions() const;
  // Shows the given options and reports them once; nothing happens when
  // they are already shown. Bits without a box are not reported.
  void SetOptions(DWORD options);

  void ConnectBoxes(bool connect);
  // Gives every box the state and reports the result once, even when no
  // box changed.
  void SetAllCheckStates(Qt::CheckState state);

  // The box that shows one option, or null.
  QCheckBox* Box(DWORD option) const;

 public slots:
  virtual void SelectAll();
  virtual void ClearAll();

 signals:
  void OptionsChanged(DWORD options);

 protected slots:
  void OnCheckBoxStateChanged();

 protected:
  // Ordered by option value; the boxes belong to the widget, not the map.
  std::map<DWORD, QCheckBox*> m_boxes;
};
