// The registry clean settings (CleanSettingsMainWidget.h).
#include "gui/panels/CleanSettingsMainWidget.h"

#include <QHBoxLayout>
#include <QSettings>

#include "gui/core/ModelSet.h"
#include "gui/core/RegistryArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/SidewaysScrollArea.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/panels/WhenToDoItWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"

namespace {

// Shows the choice of what a registry clean covers and carries it between the check boxes, the
// controller and the saved settings. BuildOptionsLayout() makes the controls, applies the
// defaults, then the saved mask, and only then connects the signals; later changes go to the
// controller, and the destructor saves the last mask. The same class serves as a wizard page and
// as the schedule's options dialog, which neither loads, saves nor reports its mask.
// CCleanSettingsWidget puts the controls in a scroll area together with the schedule block.
constexpr int kButtonsSpacing = 30;
// Loading and saving both go through this group and key; changing either string leaves selections
// already saved unread.
const char* const kSelectionGroup = "Selections";
const char* const kSelectionKey = "Clean Registry Options";

}  // namespace

// With own_layout false the constructor stops before the options exist, and the derived class must
// call BuildOptionsLayout() and install the result itself.
CCleanSettingsMainWidget::CCleanSettingsMainWidget(const CCleanSettingsParts& parts, bool own_layout, bool wizard,
                                                   bool schedule_choice, bool options_only, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : QFrame(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_registry(parts.registry),
      m_settings(parts.settings),
      m_optionsOnly(options_only),
      m_wizard(wizard) {
  if (m_wizard) {
    m_when = new CWhenToDoItWizardWidget(WhenToDoItFeature_Registry, schedule_choice, this);
    connect(m_when, &CWhenToDoItWizardWidget::RunNow, this, &CCleanSettingsMainWidget::RunNow);
  }
  if (!own_layout) return;
  auto* layout = new QVBoxLayout;
  if (m_wizard)
    layout->addWidget(new CGradientWizardBanner(QString::fromStdU16String(TranslateString(*this, "TidySweep Registry")),
                                                QString(), this));
  layout->addLayout(BuildOptionsLayout(m_optionsOnly));
  if (m_wizard) {
    // This has to follow BuildOptionsLayout(), which creates the group and loads the saved mask
    // that the wizard replaces with a full selection. The signals are connected by then, so a
    // change reported here reaches the controller.
    m_group->SelectAll();
    layout->addWidget(m_when);
    layout->addStretch();
  }
  setLayout(layout);
}

// The schedule's dialog edits its own copy: its choice is not the
// interactive cleaner's, so it is not kept as that.
CCleanSettingsMainWidget::~CCleanSettingsMainWidget() {
  // The group can still be read here: child widgets are deleted by the QWidget base destructor,
  // which runs after this body.
  if (!m_optionsOnly) SaveSettings();
}

// Call it once for each widget, since a second call would make new controls and overwrite the
// pointers to the first. The returned layout has no parent yet; the caller has to install it.
QVBoxLayout* CCleanSettingsMainWidget::BuildOptionsLayout(bool options_only) {
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("CleanSettingsLearnMore"));
  m_learnMore->setVisible(!options_only);
  auto* intro =
      new CAccLabel(QString::fromStdU16String(TranslateString(
                        *this,
                        "<b>Check and clean the following registry keys with Calvorix's TidySweep&trade; technology to "
                        "ensure your registry is cleaned without harm to your computer.</b>")),
                    this);
  intro->setWordWrap(true);
  auto* introRow = new QHBoxLayout;
  introRow->addWidget(intro, 1);
  introRow->addStretch();
  introRow->addWidget(m_learnMore);

  m_group = new CRegCleanerOptionsGroup(this);
  m_selectAll = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Select All")), this);
  m_clearAll = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Clear All")), this);
  m_restoreDefaults = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Restore Defaults")), this);
  auto* optionsRow = new QHBoxLayout;
  optionsRow->addWidget(m_group, 0, Qt::AlignTop);
  optionsRow->addSpacing(kButtonsSpacing);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_selectAll);
  buttons->addWidget(m_clearAll);
  buttons->addWidget(m_restoreDefaults);
  buttons->addStretch();
  optionsRow->addLayout(buttons);
  optionsRow->addStretch();

  auto* layout = new QVBoxLayout;
  layout->addLayout(introRow);
  layout->addLayout(optionsRow);
  // The defaults go in first because LoadSettings() leaves the group alone when nothing usable is
  // saved, and does so in every case for the schedule's dialog.
  m_group->SetOptions(kRegCleanerDefaultOptions);
  LoadSettings();
  // Connected last, so that the default and the saved selection are not
  // handed to the controller.
  connect(m_selectAll, &QPushButton::clicked, m_group, &CRegCleanerOptionsGroup::SelectAll);
  connect(m_clearAll, &QPushButton::clicked, m_group, &CRegCleanerOptionsGroup::ClearAll);
  connect(m_restoreDefaults, &QPushButton::clicked, this, &CCleanSettingsMainWidget::RestoreDefaults);
  connect(m_group, &CRegCleanerOptionsGroup::OptionsChanged, this, &CCleanSettingsMainWidget::OnOptionsChanged);
  return layout;
}

void CCleanSettingsMainWidget::SetOptions(DWORD options) {
  if (m_group) m_group->SetOptions(options);
}

// A result of 0 can mean an empty selection or that the options were not built.
DWORD CCleanSettingsMainWidget::GetOptions() const { return m_group ? m_group->GetOptions() : 0; }

int CCleanSettingsMainWidget::WhenChoice() const { return m_when ? m_when->GetChoice() : 0; }

void CCleanSettingsMainWidget::SetWhenChoice(int choice) {
  if (m_when) m_when->SetChoice(choice);
}

// The null test covers a call before the options are built. The wizard's time choice and the help
// link stay as they are.
void CCleanSettingsMainWidget::EnableInput(bool enable) {
  for (QWidget* input : {static_cast<QWidget*>(m_group), static_cast<QWidget*>(m_selectAll),
                         static_cast<QWidget*>(m_clearAll), static_cast<QWidget*>(m_restoreDefaults)})
    if (input) input->setEnabled(enable);
}

// The dialog and the wizard reset their own boxes. Otherwise only the controller is asked, and the
// group is not touched here.
void CCleanSettingsMainWidget::RestoreDefaults() {
  if (m_optionsOnly || m_wizard) {
    SetOptions(kRegCleanerDefaultOptions);
    return;
  }
  m_registry.ResetRegistryOptions();
}

void CCleanSettingsMainWidget::OnOptionsChanged(DWORD options) {
  // The schedule's options dialog edits its own copy: the dialog's caller
  // reads the mask back, and the interactive cleaner's mask stays as it is.
  if (m_optionsOnly) return;
  m_registry.SetRegistryOptions(options);
}

void CCleanSettingsMainWidget::LoadSettings() {
  if (m_optionsOnly || !m_group) return;
  QSettings& settings = m_settings;
  settings.beginGroup(kSelectionGroup);
  const QVariant value = settings.value(kSelectionKey);
  // The group is closed before anything else happens, because a group left open would prefix every
  // later key used through the same settings object.
  settings.endGroup();
  bool ok = false;
  const uint options = value.toUInt(&ok);
  // A missing value or text that is no number keeps the mask already shown. A saved 0 is valid and
  // restores an empty selection.
  if (value.isValid() && ok) m_group->SetOptions(options);
}

void CCleanSettingsMainWidget::SaveSettings() {
  if (!m_group) return;
  QSettings& settings = m_settings;
  settings.beginGroup(kSelectionGroup);
  // The cast stores the mask as the type that LoadSettings() reads back with toUInt().
  settings.setValue(kSelectionKey, static_cast<uint>(m_group->GetOptions()));
  settings.endGroup();
}

// All four flags are false, so the base makes no layout and this constructor places the options
// itself. It also means that the selection is loaded, reported and saved.
CCleanSettingsWidget::CCleanSettingsWidget(const CCleanSettingsParts& parts, const CModelSet& models,
                                           std::function<void()> showHelmsway, QWidget* parent, Qt::WindowFlags flags)
    : CCleanSettingsMainWidget(parts, false, false, false, false, parent, flags) {
  m_whenToDoIt = new CWhenToDoItWidget(std::move(showHelmsway), WhenToDoItFeature_Registry, this);
  QVBoxLayout* inner_layout = BuildOptionsLayout(false);
  inner_layout->addWidget(m_whenToDoIt);
  // Room the splitter gives beyond the block's needs stays below it.
  inner_layout->addStretch();
  auto* inner = new QWidget(this);
  // Setting the layout moves the controls, created as children of this widget, under `inner`, so
  // that they scroll as one block; the member pointers to them stay valid.
  inner->setLayout(inner_layout);
  // Never shorter than the block: a splitter that gave the chart below its
  // room would otherwise cut the last boxes off until scrolled.
  auto* scroll = new CSidewaysScrollArea(inner, this);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  // The block keeps its own margins; the area adds none round it.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // Shows the schedule as it stands now, and needs m_whenToDoIt to exist; later changes have to
  // come through SetSchedule().
  SetSchedule(models.Schedule().Info());
}

void CCleanSettingsWidget::SetSchedule(const CScheduleInfo& schedule) { m_whenToDoIt->SetSchedule(schedule); }
