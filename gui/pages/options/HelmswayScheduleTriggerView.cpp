// The schedule's timing summary (see HelmswayScheduleTriggerView.h).
#include "gui/pages/options/HelmswayScheduleTriggerView.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/WStringArg.h"
#include "gui/pages/options/OptionsTexts.h"
#include "gui/schedule/ScheduleInfo.h"

namespace {

// The returned row has no parent yet; the caller must add it to another layout, which then owns
// it.
QHBoxLayout* Row(CAccLabel* icon, CAccLabel* text) {
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text);
  row->addStretch();
  return row;
}

// Adding a row to a column that already belongs to the page moves the row's labels to the page as
// well, so they show and hide with it, although they were made as children of the view.
QWidget* Page(QWidget* parent, std::initializer_list<QLayout*> rows) {
  auto* page = new QWidget(parent);
  // The disabled page has nothing below the headline and so needs no layout.
  if (rows.size() == 0) return page;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  for (QLayout* row : rows) column->addLayout(row);
  column->addStretch();
  return page;
}

// The date and then the time, each in the default locale's short format.
QString ShortDateTime(const QDateTime& start) {
  // An invalid start gives an empty text rather than a lone space between two empty parts.
  if (!start.isValid()) return QString();
  const QLocale locale;
  return locale.toString(start.date(), QLocale::ShortFormat) + u' ' +
         locale.toString(start.time(), QLocale::ShortFormat);
}

}  // namespace

CHelmswayScheduleTriggerView::CHelmswayScheduleTriggerView(QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  m_headlineText = new CAccLabel(this);
  m_recurrenceText = new CAccLabel(this);
  m_afterRunText = new CAccLabel(this);
  m_screenSaverPeriodText = new CAccLabel(this);
  m_automaticPeriodText = new CAccLabel(this);
  m_automaticWaitText = new CAccLabel(this);
  m_headlineIcon = new CAccLabel(this);
  m_recurrenceIcon = new CAccLabel(this);
  m_afterRunIcon = new CAccLabel(this);
  m_screenSaverPeriodIcon = new CAccLabel(this);
  m_automaticPeriodIcon = new CAccLabel(this);
  m_automaticWaitIcon = new CAccLabel(this);
  // Gives the icons their first picture. It must come after all six icon labels are made, because
  // SkinChanged uses every one of them.
  SkinChanged();

  QHBoxLayout* headline = Row(m_headlineIcon, m_headlineText);
  BuildPages();
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(0, 0, 0, 0);
  // Holds the view at its layout's size hint, so it grows and shrinks with its texts and cannot be
  // resized from outside.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->addLayout(headline);
  outer->addWidget(m_pages);
  setLayout(outer);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

CHelmswayScheduleTriggerView::~CHelmswayScheduleTriggerView() = default;

// The pages must be added in the order of EPage, whose values serve as stack indexes in
// SetSchedule and CurrentPage.
void CHelmswayScheduleTriggerView::BuildPages() {
  m_pages = new QStackedWidget(this);
  m_pages->addWidget(Page(m_pages, {}));
  m_pages->addWidget(Page(m_pages, {Row(m_recurrenceIcon, m_recurrenceText), Row(m_afterRunIcon, m_afterRunText)}));
  m_pages->addWidget(Page(m_pages, {Row(m_screenSaverPeriodIcon, m_screenSaverPeriodText)}));
  m_pages->addWidget(Page(
      m_pages, {Row(m_automaticPeriodIcon, m_automaticPeriodText), Row(m_automaticWaitIcon, m_automaticWaitText)}));
}

// SkinChanged goes by this list, so an icon label left out of it would never get a picture.
QList<CAccLabel*> CHelmswayScheduleTriggerView::Icons() const {
  return {m_headlineIcon,          m_recurrenceIcon,      m_afterRunIcon,
          m_screenSaverPeriodIcon, m_automaticPeriodIcon, m_automaticWaitIcon};
}

void CHelmswayScheduleTriggerView::SkinChanged() {
  const QPixmap info = LoadSkinPixmap(QStringLiteral("icon_info.png"));
  for (CAccLabel* icon : Icons()) icon->setPixmap(info);
}

int CHelmswayScheduleTriggerView::CurrentPage() const { return m_pages->currentIndex(); }

QString CHelmswayScheduleTriggerView::Text(const char* source) const { return TranslatedText(*this, source); }

// Puts the number into the translated text as plain decimal digits. Untranslated, "Continue every
// %1 day(s)" with 3 becomes "Continue every 3 day(s)".
QString CHelmswayScheduleTriggerView::Text(const char* source, int number) const {
  const std::u16string digits = QString::number(number, 10).toStdU16String();
  return WStringToQString(WStringArg(TranslateString(*this, source), digits));
}

// Picks the page by state first and by kind second, so a disabled schedule shows as disabled
// whatever its kind. A kind that is neither timed nor screen saver falls through to the automatic
// page.
void CHelmswayScheduleTriggerView::SetSchedule(const CScheduleInfo& schedule) {
  if (schedule.IsEmpty() || !schedule.IsEnabled()) {
    m_headlineText->setText(Text("Helmsway Disabled"));
    m_pages->setCurrentIndex(PageDisabled);
  } else if (CScheduleKind::IsTimed(schedule.Kind())) {
    ShowTimedSchedule(schedule);
    m_pages->setCurrentIndex(PageTimed);
  } else if (schedule.Kind() == CScheduleKind::ScreenSaver) {
    ShowScreenSaverSchedule(schedule);
    m_pages->setCurrentIndex(PageScreenSaver);
  } else {
    ShowAutomaticSchedule(schedule);
    m_pages->setCurrentIndex(PageAutomatic);
  }
}

void CHelmswayScheduleTriggerView::ShowTimedSchedule(const CScheduleInfo& schedule) {
  const QDateTime start = schedule.StartTime();
  const bool once = schedule.Kind() == CScheduleKind::Once;
  // A single run without a valid start can never take place, so the headline calls it disabled.
  // The view still goes to the timed page, which SetSchedule selects after this method returns.
  if (once && !start.isValid()) {
    m_headlineText->setText(Text("Helmsway Disabled"));
  } else {
    m_headlineText->setText(WStringToQString(
        WStringArg(TranslateString(*this, "Run Helmsway: %1"), ShortDateTime(start).toStdU16String())));
  }

  // An earlier call may have hidden the label, so it is shown again before the cases below decide.
  m_recurrenceText->setVisible(true);
  if (once && start.isValid()) {
    m_recurrenceText->setText(Text("Run just once"));
  } else if (once) {
    m_recurrenceText->setText(QString());
    m_recurrenceText->setVisible(false);
  } else if (schedule.Kind() == CScheduleKind::EveryDays) {
    m_recurrenceText->setText(Text("Continue every %1 day(s)", schedule.Period()));
  } else {
    // For the remaining timed kinds the period is held in days and shown in weeks: 14 gives 2. The
    // division drops any remainder.
    m_recurrenceText->setText(Text("Continue every %1 week(s)", schedule.Period() / 7));
  }

  m_afterRunIcon->setVisible(true);
  // Reboot is tested first and wins if both flags are set.
  if (schedule.Flags() & CScheduleAfterRun::Reboot) {
    m_afterRunText->setText(Text("Reboot the computer after Helmsway schedule finishes"));
  } else if (schedule.Flags() & CScheduleAfterRun::ShutDown) {
    m_afterRunText->setText(Text("Shutdown the computer after Helmsway schedule finishes"));
  } else {
    // Without an action the text is emptied and the icon hidden, so that no icon stands alone. The
    // line above the test brings the icon back for the next schedule that has an action.
    m_afterRunText->setText(QString());
    m_afterRunIcon->setVisible(false);
  }
}

void CHelmswayScheduleTriggerView::ShowScreenSaverSchedule(const CScheduleInfo& schedule) {
  m_headlineText->setText(Text("Run Helmsway: When Windows screensaver runs"));
  // The cast gives null if the definition is missing or of another type; the period is then shown
  // as 0 days.
  const auto* definition = dynamic_cast<const CNqScreenSaverScheduleBase*>(schedule.Definition());
  m_screenSaverPeriodText->setText(
      Text("Minimum period between optimization runs: %1 day(s)", definition ? definition->interval : 0));
}

// Both values come from the one definition, the interval in days and the timeout in minutes, and
// both show as 0 if it is not of the automatic type.
void CHelmswayScheduleTriggerView::ShowAutomaticSchedule(const CScheduleInfo& schedule) {
  m_headlineText->setText(Text("Run Helmsway: Automatic"));
  const auto* definition = dynamic_cast<const CNqFullAutoScheduleBase*>(schedule.Definition());
  m_automaticPeriodText->setText(
      Text("Minimum period between optimization runs: %1 day(s)", definition ? definition->interval : 0));
  m_automaticWaitText->setText(
      Text("Wait for low operating system activity: %1 minute(s)", definition ? definition->timeout : 0));
}
