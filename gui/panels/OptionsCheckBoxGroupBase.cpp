// One box per option bit; every change made through the group reaches its
// listeners as one OptionsChanged, however many boxes it touched.
#include "gui/panels/OptionsCheckBoxGroupBase.h"

#include <QCheckBox>

COptionsCheckBoxGroupBase::COptionsCheckBoxGroupBase(QWidget* parent) : QWidget(parent) {}

// Deletes no box: the map holds plain pointers, and QWidget's destructor deletes the children.
COptionsCheckBoxGroupBase::~COptionsCheckBoxGroupBase() { m_boxes.clear(); }

DWORD COptionsCheckBoxGroupBase::GetOptions() const {
  DWORD options = 0;
  for (const auto& [option, box] : m_boxes) {
    if (box->checkState() == Qt::Checked) options |= option;
  }
  return options;
}

void COptionsCheckBoxGroupBase::SetOptions(DWORD options) {
  // Bits without a box take part in this comparison. With boxes 1 and 2 both ticked, a call with 7
  // differs from 3, so it goes on and reports 3 again.
  if (options == GetOptions()) return;
  // Left connected, each changed box would report a half-made set: going from 1 to 2 would first
  // report 0, then 2.
  ConnectBoxes(false);
  for (const auto& [option, box] : m_boxes) {
    box->setCheckState((options & option) != 0 ? Qt::Checked : Qt::Unchecked);
  }
  ConnectBoxes(true);
  emit OptionsChanged(GetOptions());
}

void COptionsCheckBoxGroupBase::ConnectBoxes(bool connect) {
  // The loops here use each pointer unchecked, so a subclass must never enter a null box.
  for (const auto& entry : m_boxes) {
    QCheckBox* box = entry.second;
    if (connect) {
      // Unique, so that a second ConnectBoxes(true) never doubles the signal.
      QObject::connect(box, &QCheckBox::stateChanged, this, &COptionsCheckBoxGroupBase::OnCheckBoxStateChanged,
                       Qt::UniqueConnection);
    } else {
      QObject::disconnect(box, &QCheckBox::stateChanged, this, &COptionsCheckBoxGroupBase::OnCheckBoxStateChanged);
    }
  }
}

void COptionsCheckBoxGroupBase::SetAllCheckStates(Qt::CheckState state) {
  ConnectBoxes(false);
  for (const auto& entry : m_boxes) entry.second->setCheckState(state);
  // Connects the boxes even if they were not connected before the call.
  ConnectBoxes(true);
  emit OptionsChanged(GetOptions());
}

QCheckBox* COptionsCheckBoxGroupBase::Box(DWORD option) const {
  const auto found = m_boxes.find(option);
  return found == m_boxes.end() ? nullptr : found->second;
}

void COptionsCheckBoxGroupBase::SelectAll() { SetAllCheckStates(Qt::Checked); }

void COptionsCheckBoxGroupBase::ClearAll() { SetAllCheckStates(Qt::Unchecked); }

void COptionsCheckBoxGroupBase::OnCheckBoxStateChanged() { emit OptionsChanged(GetOptions()); }
