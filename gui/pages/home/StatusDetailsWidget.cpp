/*
 * Shows the health of four maintenance areas as rows beside a text box, and passes on the clicks
 * of their scan buttons as its own signals. Each refresh reads the home model by row index, fills
 * the rows and then shows the selected area again through the same path as a click on its row.
 * That path writes the selection back to the model, marks the row, picks the text and fits the
 * panel's height to it. The rows must be added in the order of the model's area indexes, because
 * every lookup goes by position.
 */
#include "gui/pages/home/StatusDetailsWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "gui/core/HealthRating.h"
#include "gui/core/ModelHome.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/HealthStatusTab.h"

namespace {

// These explanations stay untranslated here; ShowArea translates the one it needs, and only when
// the area has no health rating yet.
constexpr const char* kRegistryExplanation =
    "Calvorix needs to scan your computer's registry to locate potential errors that may be having a negative "
    "effect on system performance. Please click the Scan button to start this process.";
constexpr const char* kFreeSpaceExplanation =
    "Calvorix needs to scan your computer's hard drive(s) to locate potential areas that may be taking up "
    "valuable disk space. By reclaiming free space, your computer will benefit because it will have the ability "
    "to store more data such as pictures, videos, music, and documents. Please click the Scan button to start "
    "this process.";
constexpr const char* kTracesExplanation =
    "Calvorix needs to scan your computer to locate private data history and internet traces that may be "
    "putting you at risk of an invasion of privacy. By removing this sensitive information, you are ensuring "
    "complete privacy by clearing all record of your online and offline activities. Please click the Scan "
    "button to start this process.";
constexpr const char* kOptimizationExplanation =
    "Calvorix needs to analyze your computer's hard drive(s) to determine its level of fragmentation. Disk "
    "fragmentation has a negative effect on overall system performance. Please click the Scan button to start "
    "this process.";

}  // namespace

// Any status without a case of its own, HealthUndefined included, gets the undefined picture, so a
// row is given an icon whatever number comes in.
QPixmap StatusIcon16(int status) {
  switch (status) {
    case HealthInProgress:
      return LoadSkinPixmap(u"status_inprogress_16.png"_qs);
    case HealthPoor:
      return LoadSkinPixmap(u"status_poor_16.png"_qs);
    case HealthFair:
      return LoadSkinPixmap(u"status_good_16.png"_qs);
    case HealthExcellent:
      return LoadSkinPixmap(u"status_excellent_16.png"_qs);
    default:
      return LoadSkinPixmap(u"status_undefined_16.png"_qs);
  }
}

CStatusDetailsWidget::CStatusDetailsWidget(CModelHome& home, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_home(home) {
  // The labels and the info box must exist before SkinChanged is called below: it sets the
  // heading's text and, through UpdateStatus and ShowArea, the box's text.
  m_heading = new CAccLabel(this);
  m_heading->setObjectName(u"healthStatusText"_qs);
  m_heading->setProperty("pageTitle", true);
  m_statusIcon = new CAccLabel(this);
  m_statusIcon->setPixmap(LoadSkinPixmap(u"health_status_icon.png"_qs));
  m_infoBox = new CHealthStatusInfoBox(this);

  // The order of these four calls fixes the indexes: registry 0, free space 1, traces 2,
  // optimization 3. They must agree with PaneTypeToIndex and IndexToPaneType, or a row would show
  // and select another area.
  AddRow(TranslatedQString(*this, "Registry"), &CStatusDetailsWidget::CleanRegRescanButtonClick,
         &CStatusDetailsWidget::CleanRegRescanButtonDisable);
  AddRow(TranslatedQString(*this, "Free Space"), &CStatusDetailsWidget::RecycleRescanButtonClick,
         &CStatusDetailsWidget::RecycleRescanButtonDisable);
  AddRow(TranslatedQString(*this, "Traces"), &CStatusDetailsWidget::ProtectionRescanButtonClick,
         &CStatusDetailsWidget::ProtectionRescanButtonDisable);
  AddRow(TranslatedQString(*this, "Optimization"), &CStatusDetailsWidget::OptimizationRescanButtonClick,
         &CStatusDetailsWidget::OptimizationRescanButtonDisable);

  // Runs before the panel has a layout, so the ShowArea call it leads to skips the height. The
  // texts are in place when the layout is measured below.
  SkinChanged();

  auto* heading_row = new QHBoxLayout;
  heading_row->addSpacing(35);
  heading_row->addWidget(m_statusIcon);
  heading_row->addWidget(m_heading);
  heading_row->addStretch();
  auto* row_column = new QVBoxLayout;
  row_column->setSpacing(10);
  row_column->addSpacing(2);
  for (CHealthStatusTab* row : m_rows) row_column->addWidget(row);
  auto* body = new QHBoxLayout;
  body->addLayout(row_column);
  // A negative spacer draws the info box closer to the rows.
  body->addSpacing(-6);
  body->addWidget(m_infoBox);
  body->addSpacing(10);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addLayout(heading_row);
  layout->addSpacing(-10);
  layout->addLayout(body);
  layout->addStretch();
  // The panel is exactly as tall as its content needs; ShowArea repeats this whenever the text in
  // the box changes.
  setFixedHeight(layout->minimumSize().height());

  UpdateStatus();

  // A click on a row selects it, which is separate from the row's button, connected in AddRow. The
  // rows are looked up by area code, so these connections do not depend on the order of the lines
  // here.
  connect(m_rows[PaneTypeToIndex(CModelCommon::PaneOptimize)], &CHealthStatusTab::clicked, this,
          &CStatusDetailsWidget::OnOptimization);
  connect(m_rows[PaneTypeToIndex(CModelCommon::PaneRegistry)], &CHealthStatusTab::clicked, this,
          &CStatusDetailsWidget::OnCleanness);
  connect(m_rows[PaneTypeToIndex(CModelCommon::PaneFreeSpace)], &CHealthStatusTab::clicked, this,
          &CStatusDetailsWidget::OnRecycle);
  connect(m_rows[PaneTypeToIndex(CModelCommon::PaneTraces)], &CHealthStatusTab::clicked, this,
          &CStatusDetailsWidget::OnProtection);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));

  // Writes the registry's index into the home model, so a newly made panel starts with that row
  // selected.
  OnCleanness();
}

// Takes two of this class's signals as member pointers. The row's button click is forwarded
// straight to the first; the second is wired to the row's own slot, so emitting it disables or
// enables the button of that row alone.
void CStatusDetailsWidget::AddRow(const QString& title, void (CStatusDetailsWidget::*click)(),
                                  void (CStatusDetailsWidget::*disable)(bool)) {
  auto* row = new CHealthStatusTab(this);
  row->SetTitle(title);
  m_rows.push_back(row);
  connect(row, &CHealthStatusTab::clickButton, this, click);
  connect(this, disable, row, &CHealthStatusTab::SetDisabledRescanButton);
}

// Loads the frame's pictures again and, through UpdateStatus, the row icons, since both depend on
// the skin.
void CStatusDetailsWidget::SkinChanged() {
  m_frame.Load();
  m_heading->setText(TranslatedQString(*this, "<span style=\"font-size:26px; color:White\">Performance Status</span>"));
  UpdateStatus();
}

void CStatusDetailsWidget::UpdateStatus() {
  const CModelHome& home = m_home;
  for (int index = 0; index < static_cast<int>(m_rows.size()); ++index) {
    const PaneStatus status = home.StatusText(IndexToPaneType(index));
    m_rows[index]->SetStatus(StatusIcon16(status.health), HealthStatusText(status.health), status.health);
  }
  // The handler leads to ShowArea, which stores the same index again: 2 gives PaneTraces, then
  // OnProtection, then index 2. The default covers the registry and any area without a case.
  switch (IndexToPaneType(home.selectedSection)) {
    case CModelCommon::PaneFreeSpace:
      OnRecycle();
      break;
    case CModelCommon::PaneTraces:
      OnProtection();
      break;
    case CModelCommon::PaneOptimize:
      OnOptimization();
      break;
    default:
      OnCleanness();
      break;
  }
  update();
}

// These setters reach their row only through the signal connected in AddRow, so the rows need not
// be looked up here.
void CStatusDetailsWidget::SetRecycleRescanDisabled(bool disabled) { emit RecycleRescanButtonDisable(disabled); }
void CStatusDetailsWidget::SetOptimizationRescanDisabled(bool disabled) {
  emit OptimizationRescanButtonDisable(disabled);
}
void CStatusDetailsWidget::SetCleanRegRescanDisabled(bool disabled) { emit CleanRegRescanButtonDisable(disabled); }
void CStatusDetailsWidget::SetProtectionRescanDisabled(bool disabled) { emit ProtectionRescanButtonDisable(disabled); }

void CStatusDetailsWidget::OnOptimization() { ShowArea(CModelCommon::PaneOptimize, kOptimizationExplanation); }
void CStatusDetailsWidget::OnCleanness() { ShowArea(CModelCommon::PaneRegistry, kRegistryExplanation); }
void CStatusDetailsWidget::OnRecycle() { ShowArea(CModelCommon::PaneFreeSpace, kFreeSpaceExplanation); }
void CStatusDetailsWidget::OnProtection() { ShowArea(CModelCommon::PaneTraces, kTracesExplanation); }

// The one place where the selection changes. The model is written first, then the row is marked
// and the text chosen, so clicks and refreshes end in the same state.
void CStatusDetailsWidget::ShowArea(int pane, const char* explanation) {
  CModelHome& home = m_home;
  home.selectedSection = PaneTypeToIndex(pane);
  SelectRow(home.selectedSection);
  const PaneStatus status = home.StatusText(static_cast<CModelCommon::TPaneType>(pane));
  // An area that has been rated shows the model's own text; one still at HealthUndefined shows why
  // a scan is needed.
  m_infoBox->SetText(status.health != HealthUndefined ? status.text : TranslatedQString(*this, explanation));
  // The box may have grown for a longer text: so does the section.
  if (QLayout* rows = layout()) {
    // The layout keeps its computed sizes, so they are dropped before it is measured again. The
    // same step lets the panel shrink for a shorter text.
    rows->invalidate();
    setFixedHeight(rows->minimumSize().height());
  }
}

// Leaves at most one row selected. Rows that are not selected are not deselected again, while the
// wanted row gets Select even if it already has it. An index outside the rows would leave none
// selected.
void CStatusDetailsWidget::SelectRow(int index) {
  for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
    if (i != index) {
      if (m_rows[i]->IsSelected()) m_rows[i]->Deselect();
    } else {
      m_rows[i]->Select();
    }
  }
  update();
}

// Qt paints a widget before its children, so the frame lies behind the rows and the info box.
void CStatusDetailsWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_frame.Paint(&painter, rect());
}
