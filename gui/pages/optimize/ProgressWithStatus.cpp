// A progress bar with a status text (ProgressWithStatus.h).
#include "gui/pages/optimize/ProgressWithStatus.h"

#include <QHBoxLayout>
#include <algorithm>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProgressBar.h"

namespace {
constexpr int kStretchTotal = 10;
constexpr int kLargestBarStretch = 9;
}  // namespace

// The bar and the label are created without a parent; adding them to the row's layout, which
// belongs to this widget, makes them its children.
CProgressWithStatus::CProgressWithStatus(bool label_first, int bar_stretch, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_bar(new CProgressBar), m_label(new CAccLabel) {
  // The bar's value must be settled before the label's is derived from it. A request of 12 gives 9
  // and 1, 3 gives 3 and 7, and 0 gives 0 and -1.
  m_barStretch = bar_stretch < 0 ? -1 : std::min(bar_stretch, kLargestBarStretch);
  m_labelStretch = m_barStretch < 1 ? -1 : kStretchTotal - m_barStretch;
  auto* row = new QHBoxLayout(this);
  if (label_first) {
    row->addWidget(m_label, m_labelStretch);
    row->addWidget(m_bar, m_barStretch);
  } else {
    row->addWidget(m_bar, m_barStretch);
    row->addWidget(m_label, m_labelStretch);
  }
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void CProgressWithStatus::SetStatusText(const QString& text) {
  if (m_label) m_label->setText(text);
}

void CProgressWithStatus::SetProgress(int value) {
  if (m_bar) m_bar->setValue(value);
}
