/*
 * Chooses, builds and swaps the widget that presents the current drive's latest statistics record.
 * Update fetches the record, StateOf turns its dynamic type into a state, and ShowState builds the
 * widget for that state and puts it in the layout. m_currentState is shared by these steps and is
 * also the index of the shown widget in m_widgets, so RemoveCurrent has to run before it changes.
 * Without a usable drive, Reset leads to the panel whose button starts an analysis.
 */
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/optimize/StatisticsResultsWidget.h"

COptimizeStatisticsWidget::COptimizeStatisticsWidget(const COptimizeWidgetParts& parts, QWidget* parent,
                                                     Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  m_layout = new QVBoxLayout(this);
  // If no drive is usable yet, Reset finds the initial StateNoStatistics already set and builds
  // nothing, so CurrentWidget stays null until a later Update shows something.
  Update(false);
}

COptimizeStatisticsWidget::~COptimizeStatisticsWidget() = default;

QWidget* COptimizeStatisticsWidget::CurrentWidget() const { return m_widgets[m_currentState]; }

void COptimizeStatisticsWidget::Update(bool force) {
  const CModelDefrager* model = m_parts.models.Defrager();
  if (!model || model->HasNoSelection()) {
    Reset();
    return;
  }
  const std::u16string drive = model->CurrentDriveGuid();
  const DriveEntry* entry = model->FindDrive(drive);
  if (!entry) {
    Reset();
    return;
  }
  // Borrowed for this call; the entry keeps ownership, so the pointer must not be stored.
  const CDefragStatisticsData::CBase* record = entry->statistics.LatestRecord.get();
  const StatisticsState state = StateOf(record);
  // A change from an analysis to an online record on the same drive swaps the widget. A second
  // analysis of that drive gives the same state, so the new figures appear only with force.
  if (force || drive != m_lastDrive || state != m_currentState) {
    RemoveCurrent();
    ShowState(state, record);
    m_currentState = state;
    m_lastDrive = drive;
  }
}

// m_lastDrive stays as it was. If the same drive comes back with a record, its state differs from
// StateNoStatistics, and that alone makes Update rebuild.
void COptimizeStatisticsWidget::Reset() {
  if (m_currentState == StateNoStatistics) return;
  RemoveCurrent();
  ShowState(StateNoStatistics, nullptr);
  m_currentState = StateNoStatistics;
}

COptimizeStatisticsWidget::StatisticsState COptimizeStatisticsWidget::StateOf(
    const CDefragStatisticsData::CBase* record) {
  using D = CDefragStatisticsData;
  // The first cast that succeeds decides, so a record type derived from another one in this list
  // has to be tested before its base. A missing record and an unknown type both end as
  // StateNoStatistics.
  if (!record) return StateNoStatistics;
  if (dynamic_cast<const D::CFTNotExceeded*>(record)) return StateFTNotExceeded;
  if (dynamic_cast<const D::CInsufficientFreeSpace*>(record)) return StateInsufficientFreeSpace;
  if (dynamic_cast<const D::CAnalyze*>(record)) return StateAnalyze;
  if (dynamic_cast<const D::COnline*>(record)) return StateOnline;
  if (dynamic_cast<const D::COffline*>(record)) return StateOffline;
  if (dynamic_cast<const D::CSelectedFiles*>(record)) return StateSelectedFiles;
  return StateNoStatistics;
}

void COptimizeStatisticsWidget::RemoveCurrent() {
  if (m_currentState < 0 || m_currentState >= kStateCount) return;
  // A reference to the array element, so clearing it below also stops CurrentWidget from returning
  // a widget that is about to be deleted.
  QWidget*& slot = m_widgets[m_currentState];
  if (!slot) return;
  m_layout->removeWidget(slot);
  // Hidden at once, deleted once control is back in the event loop: a
  // signal of the old widget may still be on its way.
  slot->hide();
  slot->deleteLater();
  slot = nullptr;
}

// The static casts trust the caller: the state must come from StateOf for this very record. A null
// record is acceptable for the states that don't read it, such as StateNoStatistics.
void COptimizeStatisticsWidget::ShowState(StatisticsState state, const CDefragStatisticsData::CBase* record) {
  using D = CDefragStatisticsData;
  if (state < 0 || state >= kStateCount) return;
  QWidget* widget = nullptr;
  switch (state) {
    case StateNoStatistics: {
      const CModelDefrager* model = m_parts.models.Defrager();
      // The busy flag is read once, when the panel is built. A panel already on show changes
      // between asking and waiting only when a forced update rebuilds it.
      widget = new CNoStatisticsWidget(m_parts.optimize, model && model->IsCurrentDriveBusy());
      break;
    }
    case StateAnalyze:
      widget = CStatisticsAnalyzeWidget::Create(m_parts.optimize, static_cast<const D::CAnalyze&>(*record));
      break;
    case StateOnline:
      widget = CStatisticsOnlineWidget::Create(m_parts.optimize, static_cast<const D::COnline&>(*record));
      break;
    case StateOffline:
      widget = CStatisticsOfflineWidget::Create(static_cast<const D::COffline&>(*record));
      break;
    case StateSelectedFiles:
      widget = CStatisticsSelectedFilesWidget::Create(static_cast<const D::CSelectedFiles&>(*record));
      break;
    case StateFTNotExceeded:
      widget = CStatisticsFTNotExceededWidget::Create();
      break;
    case StateInsufficientFreeSpace:
      widget = CStatisticsInsufficientFreeSpaceWidget::Create();
      break;
  }
  m_widgets[state] = widget;
  // The result widgets are created without a parent here; adding them to the installed layout
  // makes them children of this widget, which then owns them.
  m_layout->addWidget(widget);
}

CNoStatisticsWidget::CNoStatisticsWidget(IOptimizeController& optimize, bool waiting, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_optimize(optimize) {
  auto* outer = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new CAccLabel(this);
  icon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_16.png")));
  m_message = new CAccLabel(QString::fromStdU16String(Translate(
                                waiting ? "Waiting for data collected at the end of current operation."
                                        : "You must first Analyze the drive in order to display statistics.")),
                            this);
  m_analyze = new QPushButton(QString::fromStdU16String(Translate("Analyze")), this);
  m_analyze->setMinimumWidth(100);
  m_analyze->setEnabled(!waiting);
  // Connected by name, so Qt looks the slot up at run time: renaming OnAnalyze without changing
  // this string still compiles, but the button stops working.
  connect(m_analyze, SIGNAL(clicked()), this, SLOT(OnAnalyze()));
  row->addWidget(icon);
  row->addWidget(m_message);
  row->addStretch();
  row->addWidget(m_analyze);
  outer->addLayout(row);
  outer->addStretch();
}

void CNoStatisticsWidget::OnAnalyze() { m_optimize.OptimizeStart(OptimizeAnalyze); }
