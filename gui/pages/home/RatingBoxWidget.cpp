/*
 * Keeps two pages in one stack, a rating page and a progress page, and shows one of them at a
 * time. The constructor makes every widget, so the setters can be called straight after it, in any
 * order and whichever page is in front. The page in front is held only as the stack's current
 * index, and the progress only in the bar, so the getters read the widgets and no second copy can
 * drift from them. Clicks leave the box as the signals OnRescan and OnWizard; a click turns no
 * page by itself, that takes a call of ShowProgress.
 */
#include "gui/pages/home/RatingBoxWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

constexpr int kButtonWidth = 150;
constexpr int kButtonHeight = 32;

}  // namespace

CRatingBoxWidget::CRatingBoxWidget(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext) {
  m_stack = new QStackedWidget(this);

  // The progress view.
  auto* progress_page = new QWidget(m_stack);
  m_checkingText =
      new CAccLabel(TranslatedQString(*this, "<center><b><font size=5>Checking Performance Status</font></b></center>"),
                    progress_page);
  m_checkingText->setObjectName(u"healthCheckingText"_qs);
  m_progressIcon = new CAccLabel(progress_page);
  m_progressIcon->setPixmap(LoadSkinPixmap(u"status_inprogress_24.png"_qs));
  m_collectingText = new CAccLabel(TranslatedQString(*this, "Collecting Data"), progress_page);
  m_collectingText->setObjectName(u"healthCollectingText"_qs);
  m_collectingText->setAlignment(Qt::AlignHCenter);
  m_progressBar = new CProgressBar(progress_page);
  // The width the bar would ask for is ignored, so it fills the row without making the box wider.
  m_progressBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  m_progressBar->setValue(0);
  // Goes through the setter, which uses m_progressBar, so the bar has to exist by now.
  SetProgressMaximum(0);

  auto* text_column = new QVBoxLayout;
  text_column->addWidget(m_checkingText);
  text_column->addWidget(m_collectingText);
  auto* middle_row = new QHBoxLayout;
  middle_row->addStretch();
  middle_row->addWidget(m_progressIcon);
  middle_row->addStretch();
  middle_row->addLayout(text_column);
  middle_row->addStretch();
  auto* progress_layout = new QVBoxLayout(progress_page);
  progress_layout->setContentsMargins(0, 0, 0, 0);
  progress_layout->addSpacing(10);
  progress_layout->addLayout(middle_row);
  progress_layout->addWidget(m_progressBar);
  // Keeps the page from being squeezed below what its texts and the bar need.
  progress_layout->setSizeConstraint(QLayout::SetMinimumSize);

  // The rating view.
  auto* rating_page = new QWidget(m_stack);
  m_ratingIcon = new CAccLabel(rating_page);
  m_caption = new CAccLabel(TranslatedQString(*this, "Your computer currently has a rating of"), rating_page);
  m_caption->setObjectName(u"healthStatusText"_qs);
  m_ratingText = new CAccLabel(rating_page);
  m_checkButton = new QPushButton(TranslatedQString(*this, "Check PC Performance"), rating_page);
  m_improveButton = new QPushButton(TranslatedQString(*this, "Improve PC Performance"), rating_page);
  for (QPushButton* button : {m_checkButton, m_improveButton}) {
    button->setObjectName(u"RatingBoxButton"_qs);
    // A minimum only: a longer translated text can still widen the button.
    button->setMinimumSize(kButtonWidth, kButtonHeight);
  }

  auto* caption_column = new QVBoxLayout;
  caption_column->setContentsMargins(0, 0, 0, 0);
  caption_column->addWidget(m_caption);
  caption_column->addWidget(m_ratingText);
  caption_column->addStretch();
  auto* upper_row = new QHBoxLayout;
  upper_row->addSpacing(10);
  upper_row->addWidget(m_ratingIcon);
  upper_row->addSpacing(5);
  upper_row->addLayout(caption_column);
  upper_row->addStretch();
  auto* button_row = new QHBoxLayout;
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->addSpacing(10);
  button_row->addWidget(m_checkButton);
  button_row->addWidget(m_improveButton);
  button_row->addSpacing(10);
  auto* rating_layout = new QVBoxLayout(rating_page);
  rating_layout->setContentsMargins(0, 0, 0, 0);
  rating_layout->addSpacing(5);
  rating_layout->addLayout(upper_row);
  rating_layout->addLayout(button_row);
  rating_layout->addStretch();

  // The indexes given here are the ones ShowRating, ShowProgress and IsShowingProgress use; a
  // further page put in front of these would shift them.
  m_stack->insertWidget(m_ratingPage, rating_page);
  m_stack->insertWidget(m_progressPage, progress_page);
  m_stack->setCurrentIndex(m_ratingPage);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_stack);
  // The box stays at its size hint. The stack's hint covers the larger of its pages, so turning
  // from one to the other does not move the widgets around the box.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // Signal to signal: the check button needs no slot of its own, while the improve button goes
  // through the public slot OnClickWizard.
  connect(m_checkButton, &QPushButton::clicked, this, &CRatingBoxWidget::OnRescan);
  connect(m_improveButton, &QPushButton::clicked, this, &CRatingBoxWidget::OnClickWizard);
}

void CRatingBoxWidget::SetRatingIcon(const QPixmap& picture) { m_ratingIcon->setPixmap(picture); }
void CRatingBoxWidget::SetRatingCaption(const QString& text) { m_caption->setText(text); }
void CRatingBoxWidget::SetRatingText(const QString& text) { m_ratingText->setText(text); }
void CRatingBoxWidget::SetCheckButtonText(const QString& text) { m_checkButton->setText(text); }
void CRatingBoxWidget::SetImproveButtonText(const QString& text) { m_improveButton->setText(text); }
// A disabled button sends no clicks, so the user cannot cause another OnRescan from here until it
// is enabled again.
void CRatingBoxWidget::SetCheckButtonDisabled(bool disabled) { m_checkButton->setDisabled(disabled); }
void CRatingBoxWidget::ShowRating() { m_stack->setCurrentIndex(m_ratingPage); }
// Only turns the page: the bar keeps the value and maximum it had, so whoever starts a new check
// has to set both.
void CRatingBoxWidget::ShowProgress() { m_stack->setCurrentIndex(m_progressPage); }
void CRatingBoxWidget::SetProgressMaximum(int maximum) { m_progressBar->setMaximum(maximum); }
void CRatingBoxWidget::SetProgressValue(int value) { m_progressBar->setValue(value); }
int CRatingBoxWidget::ProgressMaximum() const { return m_progressBar->maximum(); }
bool CRatingBoxWidget::IsShowingProgress() const { return m_stack->currentIndex() == m_progressPage; }
int CRatingBoxWidget::ProgressValue() const { return m_progressBar->value(); }
void CRatingBoxWidget::OnClickWizard() { emit OnWizard(); }
