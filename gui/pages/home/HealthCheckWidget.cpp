/*
 * Draws the performance check panel and turns the home model's overall health into what its
 * children show. A refresh runs through UpdateFromModel, which looks the status up in one table
 * and passes the row's icon, texts and needle setting to the rating box and the gauge. A skin
 * change reloads the frame pictures first and then takes the same path. Progress calls go straight
 * to the rating box, while its check request is re-emitted as a signal for the owner to act on.
 */
#include "gui/pages/home/HealthCheckWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/AnimatedGauge.h"
#include "gui/pages/home/RatingBoxWidget.h"

namespace {

// Serves as both the maximum height and the height of the minimum size hint, so a layout that
// honours the hint holds the panel at 200 pixels.
constexpr int kPanelHeight = 200;

// What the panel shows for one overall status.
struct RatingLook {
  const char16_t* icon;
  // This and the next two strings are kept as source text; UpdateFromModel runs them through
  // TranslatedQString on every refresh.
  const char* ratingText;
  const char* checkButton;
  const char* caption;
  // Called on the panel's own gauge, so a row also decides the needle and no second switch over
  // the status is needed.
  void (CAnimatedGauge::*gauge)();
};

// Returns a row of a static table, so the pointer stays valid, or null for a status outside
// HealthUndefined to HealthExcellent. The status itself is the index: the rows must stay in the
// order of the enum's values, and a new value needs a row here and a look at the range check.
const RatingLook* LookOf(int status) {
  static const RatingLook kLooks[] = {
      {u"status_undefined_24.png", "<b><font size=5>Improve The Speed Of Your PC</font></b>", "Check PC Performance",
       "Calvorix Needs To Check Your PC's Performance Status", &CAnimatedGauge::SetUnknown},
      {u"status_inprogress_24.png", "<b><font size=5>IN PROGRESS</font></b>", "Check PC Performance",
       "Calvorix Needs To Check Your PC's Performance Status", &CAnimatedGauge::SetUnknown},
      {u"status_poor_24.png", "<b><font size=5>POOR</font></b>", "Re-Check PC Performance",
       "Your Computer's Last Performance Status Was", &CAnimatedGauge::SetPoor},
      {u"status_good_24.png", "<b><font size=5>FAIR</font></b>", "Re-Check PC Performance",
       "Your Computer's Last Performance Status Was", &CAnimatedGauge::SetFair},
      {u"status_excellent_24.png", "<b><font size=5>EXCELLENT</font></b>", "Re-Check PC Performance",
       "Your Computer's Last Performance Status Was", &CAnimatedGauge::SetExcellent},
  };
  if (status < HealthUndefined || status > HealthExcellent) return nullptr;
  return &kLooks[status];
}

}  // namespace

CHealthCheckWidget::CHealthCheckWidget(IController& controller, CModelSet& models, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_controller(controller), m_models(models) {
  m_gauge = new CAnimatedGauge(this);
  m_ratingBox = new CRatingBoxWidget(this);
  m_title = new CAccLabel(this);
  m_icon = new CAccLabel(this);
  m_icon->setPixmap(LoadSkinPixmap(u"health-check-icon.png"_qs));
  m_title->setObjectName(u"healthCheckText"_qs);
  // The title is white in every skin: the style sheet sets it on a dark band.
  m_title->setProperty("pageTitle", true);

  // Must follow the creation of the children, because it writes to the title and, through
  // UpdateFromModel, to the rating box and the gauge.
  SkinChanged();

  auto* title_row = new QHBoxLayout;
  title_row->setContentsMargins(2, 2, 2, 2);
  title_row->addSpacing(5);
  title_row->addWidget(m_icon);
  title_row->addWidget(m_title);
  title_row->addStretch();
  auto* left_column = new QVBoxLayout;
  left_column->setContentsMargins(0, 0, 0, 0);
  left_column->addSpacing(10);
  left_column->addLayout(title_row);
  left_column->addWidget(m_ratingBox);
  left_column->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addSpacing(36);
  layout->addLayout(left_column);
  layout->addStretch();
  layout->addWidget(m_gauge);
  layout->addSpacing(10);
  setMaximumHeight(kPanelHeight);

  // The check request is passed on from signal to signal; the wizard request ends here, in a slot
  // that calls the controller.
  connect(m_ratingBox, &CRatingBoxWidget::OnRescan, this, &CHealthCheckWidget::OnRescan);
  connect(m_ratingBox, &CRatingBoxWidget::OnWizard, this, &CHealthCheckWidget::OnOptimizerWizard);
  connect(this, &CHealthCheckWidget::OnAnimate, m_gauge, &CAnimatedGauge::OnAnimate);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));

  UpdateFromModel();
}

int CHealthCheckWidget::ProgressMaximum() const { return m_ratingBox->ProgressMaximum(); }

// The width comes from the loaded pictures, so it is 0 until SkinChanged has run and can differ
// from skin to skin.
QSize CHealthCheckWidget::minimumSizeHint() const { return QSize(m_frame.MinimumWidth(), kPanelHeight); }

void CHealthCheckWidget::SkinChanged() {
  m_frame.Load();
  const int type = m_models.Skin().Type();
  // For any other skin type the title keeps the text it already has.
  if (type >= 0 && type <= 2)
    m_title->setText(TranslatedQString(*this, "<span style=\"font-size:32px; color:White\">Performance Check</span>"));
  // The rating icon is a skin picture too, so it has to be fetched again; update() then queues the
  // repaint that shows the new frame.
  UpdateFromModel();
  update();
}

void CHealthCheckWidget::UpdateFromModel() {
  const RatingLook* look = LookOf(m_models.Home()->overallStatus.health);
  // A status without a row leaves the last look standing instead of clearing the panel.
  if (!look) return;
  m_ratingBox->SetRatingIcon(LoadSkinPixmap(QString::fromUtf16(look->icon)));
  m_ratingBox->SetRatingText(TranslatedQString(*this, look->ratingText));
  m_ratingBox->SetImproveButtonText(TranslatedQString(*this, "Improve PC Performance"));
  m_ratingBox->SetCheckButtonText(TranslatedQString(*this, look->checkButton));
  m_ratingBox->SetRatingCaption(TranslatedQString(*this, look->caption));
  (m_gauge->*look->gauge)();
}

void CHealthCheckWidget::OnOptimizerWizard() { m_controller.ShowOptimizerWizardMode1(); }

void CHealthCheckWidget::SetProgressValue(int value) { m_ratingBox->SetProgressValue(value); }
void CHealthCheckWidget::SetProgressMaximum(int maximum) { m_ratingBox->SetProgressMaximum(maximum); }
void CHealthCheckWidget::setWizardButton() { m_ratingBox->ShowRating(); }
void CHealthCheckWidget::setWizardProgress() { m_ratingBox->ShowProgress(); }
void CHealthCheckWidget::DisableButtonRescan() { m_ratingBox->SetCheckButtonDisabled(true); }
void CHealthCheckWidget::EnableButtonRescan() { m_ratingBox->SetCheckButtonDisabled(false); }

void CHealthCheckWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_frame.Paint(&painter, rect());
}
