// The schedule timing editor and its dialog (see ScheduleTriggerWidget.h).
#include "gui/panels/ScheduleTriggerWidget.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/PeriodEdit.h"
#include "gui/panels/PanelTexts.h"
#include "gui/schedule/ScheduleInfo.h"
#include "win/time.h"

namespace {

// OLE dates count in days, so seconds are divided by this before they are added to one.
constexpr double kSecondsPerDay = 86400.0;

// The range is set before the value because QSpinBox clamps a value to the range it has at that
// moment.
QSpinBox* NewSpinBox(int minimum, int maximum, int value) {
  auto* box = new QSpinBox;
  box->setRange(minimum, maximum);
  box->setValue(value);
  return box;
}

// A page: its grid without margins over a stretch.
QWidget* NewPage(QGridLayout* grid) {
  // The page has no parent yet; the stacked widget it is added to becomes its owner.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  grid->setContentsMargins(0, 0, 0, 0);
  column->addLayout(grid);
  column->addStretch();
  return page;
}

// The stretch takes the spare width, so the widget is not drawn out across its grid cell.
QHBoxLayout* WithStretch(QWidget* widget) {
  auto* row = new QHBoxLayout;
  row->addWidget(widget);
  row->addStretch();
  return row;
}

}  // namespace

// Takes the UTC clock, clears the milliseconds, turns the result into an OLE date and shifts that
// to local time.
DATE GetLocalTimeAsDate() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  now.wMilliseconds = 0;
  double utc = 0;
  SystemTimeToVariantTime(&now, &utc);
  double local = 0;
  VariantTimeUtcToLocal(utc, &local);
  return local;
}

// Works in a fixed order: the fields with their defaults, the pages that hold them, the outer
// stack, and last the values of the given schedule. SetTrigger writes into the fields and the kind
// box, so it can only run once all of these exist.
CNq2ScheduleTriggerWidget::CNq2ScheduleTriggerWidget(const CScheduleInfo& schedule, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  m_kind = new QComboBox;
  m_kind->setMinimumContentsLength(30);
  // Each item carries its EKindItem value as data. TypeChanged uses that value as the page index,
  // and SetTrigger and GetTrigger use it to tell the kinds apart, so none of them depends on the
  // text.
  m_kind->addItem(Text("Automatic"), ItemAutomatic);
  m_kind->addItem(Text("At specified time"), ItemTimed);
  m_kind->addItem(Text("When Windows screensaver runs"), ItemScreenSaver);

  // The default start is 1200 seconds, or 20 minutes, from now, which leaves time to finish the
  // dialog before OnOk would refuse it as past. Date and time both come from this one value: at
  // 23:50 it gives 00:10 of the next day.
  const QDateTime soon = VariantTimeToDateTime(GetLocalTimeAsDate() + 1200 / kSecondsPerDay);
  m_date = new QDateEdit(soon.date());
  m_date->setCalendarPopup(true);
  auto* calendar = new QCalendarWidget;
  calendar->setFixedHeight(165);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  m_date->setCalendarWidget(calendar);
  m_time = new QTimeEdit(soon.time());
  // The two buttons exclude each other because they share a parent, here and later on the timed
  // page. Moving one to another page would let both be checked.
  m_once = new QRadioButton(Text("Run just once"), this);
  m_every = new QRadioButton(Text("Continue every"), this);
  m_every->setChecked(true);
  m_period = new CPeriodEdit;
  m_period->SetDays(7);
  m_screenSaverPeriod = NewSpinBox(1, 31, 3);
  m_automaticPeriod = NewSpinBox(1, 31, 3);
  m_wait = NewSpinBox(1, 59, 5);
  m_processes = new QListWidget;
  m_processes->setAccessibleName(Text("Processes"));
  // With the vertical policy Ignored the list's own height hint does not count, so it fills the
  // height the page has instead of enlarging it.
  m_processes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // Puts the fields made above into layouts, so it must follow them, and it creates m_pages, which
  // the grid below needs.
  BuildPages();

  auto* grid = new QGridLayout;
  auto* kindCaption = new CAccLabel(Text("Run:"));
  kindCaption->setBuddy(m_kind);  // names the box for screen readers
  grid->addWidget(kindCaption, 0, 0);
  grid->addLayout(WithStretch(m_kind), 0, 1);
  grid->addWidget(m_pages, 1, 1);
  auto* editor = new QWidget;
  auto* editor_box = new QVBoxLayout(editor);
  editor_box->setContentsMargins(0, 0, 0, 0);
  // Holds the editor at the size its contents ask for.
  editor_box->setSizeConstraint(QLayout::SetFixedSize);
  editor_box->addLayout(grid);
  editor_box->addStretch();

  auto* notice = new QWidget;
  auto* notice_box = new QVBoxLayout(notice);
  notice_box->addWidget(new CAccLabel(Text("The Helmsway schedule will be disabled.")));
  notice_box->addStretch();

  // The order counts: SetScheduleEnabled shows index 0 for the editor and index 1 for the notice.
  m_outer = new QStackedLayout(this);
  m_outer->addWidget(editor);
  m_outer->addWidget(notice);

  // Connected before SetTrigger, so that a kind chosen there switches the page as a user's choice
  // does.
  connect(m_kind, &QComboBox::currentIndexChanged, this, &CNq2ScheduleTriggerWidget::TypeChanged);
  if (!schedule.IsEmpty()) SetTrigger(schedule.ToTrigger());
  // Needed because the combo box sends no signal when its index stays the same. The first item
  // became current before the connection was made, so an empty or automatic schedule would not
  // have reached TypeChanged.
  TypeChanged(m_kind->currentIndex());
}

CNq2ScheduleTriggerWidget::~CNq2ScheduleTriggerWidget() = default;

QString CNq2ScheduleTriggerWidget::Text(const char* source) const { return PanelText(*this, source); }

// The pages must be added in the order of EKindItem (0 automatic, 1 timed, 2 screen saver), since
// TypeChanged takes the item's data as the page index.
void CNq2ScheduleTriggerWidget::BuildPages() {
  m_pages = new QStackedWidget;
  m_pages->addWidget(BuildAutomaticPage());
  m_pages->addWidget(BuildTimedPage());
  m_pages->addWidget(BuildScreenSaverPage());
}

namespace {

// A field's caption, which names the field for assistive tools too.
CAccLabel* Caption(const QString& text, QWidget* field) {
  auto* caption = new CAccLabel(text);
  caption->setBuddy(field);
  return caption;
}

}  // namespace

// Lays out the fields made by the constructor and adds the buttons that edit the process list. A
// column span of -1 stretches a text or row to the grid's right edge.
QWidget* CNq2ScheduleTriggerWidget::BuildAutomaticPage() {
  auto* grid = new QGridLayout;
  grid->addWidget(new CAccLabel(Text("Set the minimum period between optimization runs")), 0, 0, 1, -1);
  grid->addWidget(Caption(Text("Period (days):"), m_automaticPeriod), 1, 0);
  grid->addLayout(WithStretch(m_automaticPeriod), 1, 1);
  grid->addWidget(new CAccLabel(Text("Wait for low operating system activity")), 2, 0, 1, -1);
  grid->addWidget(Caption(Text("Wait (minutes):"), m_wait), 3, 0);
  grid->addLayout(WithStretch(m_wait), 3, 1);
  grid->addWidget(new CAccLabel(Text("Do not optimize when the following programs are running:")), 4, 0, 1, -1);
  auto* buttons = new QVBoxLayout;
  auto* add = new QPushButton(Text("Add..."));
  auto* remove = new QPushButton(Text("Remove"));
  auto* remove_all = new QPushButton(Text("Remove All"));
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addWidget(remove_all);
  buttons->addStretch();
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(m_processes);
  list_row->addLayout(buttons);
  grid->addLayout(list_row, 5, 0, 1, -1);
  connect(add, &QPushButton::clicked, this, &CNq2ScheduleTriggerWidget::AddProcessName);
  connect(remove, &QPushButton::clicked, this, &CNq2ScheduleTriggerWidget::RemoveProcessName);
  connect(remove_all, &QPushButton::clicked, this, &CNq2ScheduleTriggerWidget::RemoveAllProcessNames);
  // Removing asks for names in the list, and Remove for a chosen one.
  const auto update = [this, remove, remove_all] {
    const bool any = m_processes->count() > 0;
    remove_all->setEnabled(any);
    remove->setEnabled(any && m_processes->currentRow() >= 0);
  };
  // These two signals have the same signature, so one loop serves both. The reset signal is
  // connected separately because QListWidget::clear() resets the model rather than reporting
  // removed rows.
  for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(m_processes->model(), changed, this, update);
  connect(m_processes->model(), &QAbstractItemModel::modelReset, this, update);
  connect(m_processes, &QListWidget::currentRowChanged, this, update);
  // An empty list has sent no signal yet, so this first call is what greys Remove and Remove All.
  update();
  return NewPage(grid);
}

QWidget* CNq2ScheduleTriggerWidget::BuildTimedPage() {
  auto* grid = new QGridLayout;
  grid->addWidget(Caption(Text("Date:"), m_date), 0, 0);
  grid->addWidget(m_date, 0, 1);
  grid->addWidget(m_once, 0, 2, 1, -1);
  grid->addWidget(Caption(Text("Time:"), m_time), 1, 0);
  // The period field has no caption of its own. It borrows the text of the radio button beside it
  // as its name for assistive tools.
  m_period->SetAccessibleName(m_every->text());
  grid->addWidget(m_time, 1, 1);
  grid->addWidget(m_every, 1, 2);
  grid->addWidget(m_period, 1, 3);
  return NewPage(grid);
}

QWidget* CNq2ScheduleTriggerWidget::BuildScreenSaverPage() {
  auto* grid = new QGridLayout;
  grid->addWidget(new CAccLabel(Text("Set the minimum period between optimization runs")), 0, 0, 1, -1);
  grid->addWidget(Caption(Text("Period (days):"), m_screenSaverPeriod), 1, 0);
  grid->addLayout(WithStretch(m_screenSaverPeriod), 1, 1);
  return NewPage(grid);
}

// Fills only the fields of the trigger's own kind and then selects that kind. The fields of the
// other kinds keep their values, so they reappear if the user switches over.
void CNq2ScheduleTriggerWidget::SetTrigger(const CScheduleTrigger& trigger) {
  int item = ItemAutomatic;
  switch (trigger.Kind()) {
    case CScheduleKind::Once:
    case CScheduleKind::EveryDays:
    case CScheduleKind::EveryWeeks:
      item = ItemTimed;
      m_date->setDate(trigger.StartTime().date());
      m_time->setTime(trigger.StartTime().time());
      (trigger.Kind() == CScheduleKind::Once ? m_once : m_every)->setChecked(true);
      // A trigger without a period leaves the field as it was, which is 7 days in a new widget, so
      // "Continue every" still has a usable value.
      if (trigger.Period() > 0) m_period->SetDays(trigger.Period());
      m_flags = trigger.Flags();
      break;
    case CScheduleKind::ScreenSaver:
      item = ItemScreenSaver;
      // The spin box clamps to its range of 1 to 31: an interval of 45 is shown as 31, and
      // GetTrigger then returns 31.
      m_screenSaverPeriod->setValue(trigger.Interval());
      break;
    case CScheduleKind::Automatic:
      m_automaticPeriod->setValue(trigger.Interval());
      m_wait->setValue(trigger.Timeout());
      // Cleared first so that the trigger's names replace the listed ones instead of joining them.
      m_processes->clear();
      for (const std::u16string& name : trigger.ProcessNames()) m_processes->addItem(QString::fromStdU16String(name));
      break;
    default:
      return;  // not a schedule kind: the widget stays as it is
  }
  // Looks the row up by its data. If the row changes, the combo box's signal brings up the
  // matching page through TypeChanged; if not, that page is already showing.
  m_kind->setCurrentIndex(m_kind->findData(item));
}

// Builds the trigger from the visible kind's fields alone; what is set on the other pages is
// ignored. With no known kind selected it returns a default-constructed trigger.
CScheduleTrigger CNq2ScheduleTriggerWidget::GetTrigger() const {
  CScheduleTrigger trigger;
  switch (m_kind->currentData().toInt()) {
    case ItemAutomatic:
      trigger.SetAutomatic(m_automaticPeriod->value(), m_wait->value(), GetProcessNames());
      break;
    // The period is passed for a single run too. Weekly triggers share "Continue every" with daily
    // ones, so this page gives back Once or EveryDays, never EveryWeeks.
    case ItemTimed:
      trigger.SetTimed(m_once->isChecked() ? CScheduleKind::Once : CScheduleKind::EveryDays,
                       QDateTime(m_date->date(), m_time->time(), Qt::LocalTime), m_period->GetDays(), m_flags);
      break;
    case ItemScreenSaver:
      trigger.SetScreenSaver(m_screenSaverPeriod->value());
      break;
    default:
      break;
  }
  return trigger;
}

std::vector<std::u16string> CNq2ScheduleTriggerWidget::GetProcessNames() const {
  std::vector<std::u16string> names;
  for (int row = 0; row < m_processes->count(); ++row) names.push_back(m_processes->item(row)->text().toStdU16String());
  return names;
}

// Only swaps what is shown. The fields keep their values behind the notice, and GetTrigger goes on
// reading them.
void CNq2ScheduleTriggerWidget::SetScheduleEnabled(bool enabled) { m_outer->setCurrentIndex(enabled ? 0 : 1); }

// An index of -1 (nothing selected) has no data, which converts to 0 and so shows the automatic
// page.
void CNq2ScheduleTriggerWidget::TypeChanged(int index) { m_pages->setCurrentIndex(m_kind->itemData(index).toInt()); }

void CNq2ScheduleTriggerWidget::AddProcessName() {
  QInputDialog input(this);
  input.setWindowTitle(Text("Enter process name"));
  input.setWindowFlags(input.windowFlags() & ~Qt::WindowContextHelpButtonHint);
  input.setLabelText(QString());
  // Cancel yields an empty name, so it ends at the same check as OK with nothing typed.
  const QString name = input.exec() == QDialog::Accepted ? input.textValue() : QString();
  // MatchFixedString compares the whole text without regard to case: with "notepad.exe" listed,
  // "Notepad.exe" is not added again.
  if (name.isEmpty() || !m_processes->findItems(name, Qt::MatchFixedString).isEmpty()) return;
  m_processes->addItem(name);
}

void CNq2ScheduleTriggerWidget::RemoveProcessName() {
  if (m_processes->currentRow() < 0) return;
  // takeItem hands the item over to the caller, so it must be deleted here or it would leak.
  delete m_processes->takeItem(m_processes->currentRow());
}

void CNq2ScheduleTriggerWidget::RemoveAllProcessNames() { m_processes->clear(); }

CScheduleTriggerDialog::CScheduleTriggerDialog(QWidget* parent, const CScheduleInfo& schedule,
                                               const CScheduleTrigger& trigger)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  m_widget = new CNq2ScheduleTriggerWidget(schedule);
  // Runs after the editor has loaded `schedule`, so `trigger` wins for its own kind, while the
  // other pages still show what came from the schedule or the defaults.
  m_widget->SetTrigger(trigger);

  auto* heading = new QHBoxLayout;
  heading->addWidget(new CAccLabel(PanelText(*this, "Configure when to run Helmsway next time:")));
  heading->addStretch();
  auto* help = new CClickHereWidget;
  help->SetHelpKey(QStringLiteral("HelmswayScheduleTrigger"));
  heading->addWidget(help);

  auto* ok = new QPushButton(PanelText(*this, "OK"));
  auto* cancel = new QPushButton(PanelText(*this, "Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* column = new QVBoxLayout(this);
  column->addLayout(heading);
  column->addWidget(m_widget);
  column->addSpacing(15);
  column->addWidget(CreateHorizontalLine());
  column->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CScheduleTriggerDialog::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Set last, when the layout is complete and the size hint covers all of it.
  setFixedSize(sizeHint());
}

CScheduleTriggerDialog::~CScheduleTriggerDialog() = default;

CScheduleTrigger CScheduleTriggerDialog::GetTrigger() const { return m_widget->GetTrigger(); }

// Only timed triggers are checked, as the other kinds have no start time. A repeating one is held
// to the same rule: its first start may not lie in the past. After the warning the function
// returns without accept(), so the dialog stays open with the entries intact.
void CScheduleTriggerDialog::OnOk() {
  const CScheduleTrigger trigger = GetTrigger();
  if (CScheduleKind::IsTimed(trigger.Kind()) && trigger.StartTime() < QDateTime::currentDateTime()) {
    QMessageBox::warning(nullptr, PanelText(*this, "Invalid Date/Time"),
                         PanelText(*this, "You must select a date/time in the future."), QMessageBox::Ok);
    return;
  }
  accept();
}
