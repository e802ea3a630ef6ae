// The cleanup wizard's start and finish pages (CleanupWizardStartFinishPage.h).
#include "gui/wizard/CleanupWizardStartFinishPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/HealthArea.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/SkinPixmaps.h"
#include "win/core.h"
#include "win/sysinfo.h"

namespace {

// Left indents in device-independent pixels: the status icon starts 35 in from the layout's edge,
// the check box 55 in.
constexpr int kStatusIndent = 35;
constexpr int kCheckBoxIndent = 55;

// Texts of one area, held untranslated. The page constructor passes title and checkBox through
// TranslateString and uses the image name and help keys as they stand.
struct SectionText {
  const char* title;
  const char* image;
  const char* checkBox;
  const char* startHelp;
  const char* finishHelp;
  CModelCommon::TPaneType pane;
};

// The row order must match the Section enum, because a row's index is also the index into
// m_sections and the argument of IsSectionChecked. The doubled ampersand in the Traces row shows
// as a single one, since Qt reads a lone ampersand in a button text as an access key mark.
constexpr SectionText kSections[CCleanupWizardStartFinishPage::kSectionCount] = {
    {"Registry", "btn_icon_clean.png", "Run TidySweep Registry Cleaner", "CleanWizardStartPageLearnMore",
     "CleanWizardFinishPageLearnMore", CModelCommon::PaneRegistry},
    {"Free Space", "btn_icon_recycle.png", "Maximize Free Space", "RecycleWizardStartPageLearnMore",
     "RecycleWizardFinishPageLearnMore", CModelCommon::PaneFreeSpace},
    {"Traces", "btn_icon_protect.png", "Erase Private Data && Internet Traces", "ProtectionWizardStartPageLearnMore",
     "ProtectionWizardFinishPageLearnMore", CModelCommon::PaneTraces},
    {"Optimization", "btn_icon_optimize.png", "Perform Drive Optimization", "OptimizeWizardStartPageLearnMore",
     "OptimizeWizardFinishPageLearnMore", CModelCommon::PaneOptimize},
};

QString StatusImage(HealthStatus status) {
  switch (status) {
    case HealthPoor:
      return QStringLiteral("status_poor_16.png");
    // Fair health uses the picture named "good"; there is no separate fair one here.
    case HealthFair:
      return QStringLiteral("status_good_16.png");
    case HealthExcellent:
      return QStringLiteral("status_excellent_16.png");
    default:
      // An empty name makes SetStatus clear the icon instead of loading a picture.
      return QString();
  }
}

}  // namespace

// Without a check box m_check stays null, and the other methods test for that instead of keeping a
// flag of their own.
CCleanupWizardStartFinishPageSection::CCleanupWizardStartFinishPageSection(bool withCheckBox, const QString& title,
                                                                           const QString& imageName,
                                                                           const QString& helpKey,
                                                                           const QString& checkBoxText, QWidget* parent,
                                                                           Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  auto* banner = new CGradientWizardBanner(title, imageName, this);
  m_help = new CClickHereWidget(this);
  m_help->SetHelpKey(helpKey);
  m_icon = new CAccLabel(this);
  m_text = new CAccLabel(this);
  m_text->setWordWrap(true);
  m_text->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_text->setMinimumWidth(kStatusTextMinimumWidth);

  auto* statusRow = new QHBoxLayout;
  statusRow->addSpacing(kStatusIndent);
  statusRow->addWidget(m_icon, 0);
  statusRow->addWidget(m_text, 1);
  auto* linkRow = new QHBoxLayout;
  if (withCheckBox) {
    m_check = new QCheckBox(checkBoxText, this);
    linkRow->addSpacing(kCheckBoxIndent);
    linkRow->addWidget(m_check);
    // Qt sends clicked for the user's click or click(), but not for setChecked(), so ticking by
    // code does not come back through this connection.
    connect(m_check, &QCheckBox::clicked, this, &CCleanupWizardStartFinishPageSection::Clicked);
    // Japanese script has no bold face worth the name.
    if (PRIMARYLANGID(GetUserDefaultLangID()) != LANG_JAPANESE) {
      QFont font = m_check->font();
      font.setBold(true);
      m_check->setFont(font);
    }
  }
  // The stretch keeps the help link at the right edge whether or not a check box stands before it.
  linkRow->addStretch();
  linkRow->addWidget(m_help);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner);
  layout->addLayout(statusRow);
  layout->addLayout(linkRow);
}

bool CCleanupWizardStartFinishPageSection::IsChecked() const { return m_check == nullptr || m_check->isChecked(); }

void CCleanupWizardStartFinishPageSection::SetChecked(bool checked) {
  if (m_check) m_check->setChecked(checked);
}

void CCleanupWizardStartFinishPageSection::SetStatus(HealthStatus status, const QString& text) {
  // The html tags make the label's automatic format detection take the text as rich text, so
  // markup inside it takes effect.
  m_text->setText(QStringLiteral("<html>") + text + QStringLiteral("</html>"));
  const QString image = StatusImage(status);
  const QPixmap picture = image.isEmpty() ? QPixmap() : LoadSkinPixmap(image);
  m_icon->setPixmap(picture);
  // The height is set on each call because an earlier one may have fixed it at 0; without a
  // picture the icon takes no height in the row.
  m_icon->setFixedHeight(picture.isNull() ? 0 : picture.height());
}

// startForm decides the check boxes, the help keys and the two buttons, while showHealth is only
// passed on to UpdateStatus. That call comes last because it needs all the sections in place.
CCleanupWizardStartFinishPage::CCleanupWizardStartFinishPage(IHealthController& health, const CModelSet& models,
                                                             bool showHealth, bool startForm, QWidget* parent,
                                                             Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_health(health), m_models(models) {
  auto* layout = new QVBoxLayout;
  for (int i = 0; i < kSectionCount; ++i) {
    const SectionText& text = kSections[i];
    m_sections[i] = new CCleanupWizardStartFinishPageSection(
        startForm, QString::fromStdU16String(TranslateString(*this, text.title)), QString::fromLatin1(text.image),
        QString::fromLatin1(startForm ? text.startHelp : text.finishHelp),
        QString::fromStdU16String(TranslateString(*this, text.checkBox)), this);
    connect(m_sections[i], &CCleanupWizardStartFinishPageSection::Clicked, this,
            &CCleanupWizardStartFinishPage::OnClick);
    layout->addWidget(m_sections[i]);
  }
  layout->addStretch();
  if (startForm) {
    auto* selectAll = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Select All")), this);
    auto* unselectAll = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Unselect All")), this);
    // The object names find the buttons whatever language their captions are in; the wizard's test
    // looks them up this way.
    selectAll->setObjectName(QStringLiteral("SelectAll"));
    unselectAll->setObjectName(QStringLiteral("UnselectAll"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAll);
    buttons->addWidget(unselectAll);
    buttons->addStretch();
    // Above the sections: in sight before the page scrolls on a small
    // screen, and read before the boxes they set.
    layout->insertLayout(0, buttons);
    connect(selectAll, &QPushButton::clicked, this, &CCleanupWizardStartFinishPage::OnSelectAll);
    connect(unselectAll, &QPushButton::clicked, this, &CCleanupWizardStartFinishPage::OnUnselectAll);
  }
  setLayout(layout);
  UpdateStatus(showHealth);
}

// Health is evaluated before any status is read, so the loop shows the new result. Each call sets
// the ticks again, replacing the user's choices, and sends no Ready.
void CCleanupWizardStartFinishPage::UpdateStatus(bool showHealth) {
  m_health.UpdateAllHealth();
  const CModelHome* home = m_models.Home();
  for (int i = 0; i < kSectionCount; ++i) {
    if (!showHealth || home == nullptr) {
      // SetStatus is skipped here, so the labels keep what they had, which on a new page is
      // nothing.
      m_sections[i]->SetChecked(true);
      continue;
    }
    const PaneStatus status = home->StatusText(kSections[i].pane);
    // Anything but excellent is ticked, an unrecognised status included: with registry poor, free
    // space excellent, traces fair and optimisation excellent, sections 0 and 2 end up ticked. On
    // the finish page this does nothing.
    m_sections[i]->SetChecked(status.health != HealthExcellent);
    m_sections[i]->SetStatus(status.health, status.text);
  }
}

// An index outside 0 to 3 gives false, so -1 or 4 never reaches the array.
bool CCleanupWizardStartFinishPage::IsSectionChecked(int index) const {
  return index >= 0 && index < kSectionCount && m_sections[index]->IsChecked();
}

// Looks at all the boxes, not just the one clicked, and stops at the first ticked: with only
// section 2 ticked, the third pass sends Ready(true). Code that used SetChecked can call it to
// announce the new state.
void CCleanupWizardStartFinishPage::OnClick() {
  for (const auto* section : m_sections) {
    if (section->IsChecked()) {
      emit Ready(true);
      return;
    }
  }
  emit Ready(false);
}

void CCleanupWizardStartFinishPage::OnSelectAll() {
  for (auto* section : m_sections) section->SetChecked(true);
  // SetChecked is silent, so Ready is sent here, once for the whole change; otherwise a listener
  // would keep the state from before the button was pressed.
  emit Ready(true);
}

void CCleanupWizardStartFinishPage::OnUnselectAll() {
  for (auto* section : m_sections) section->SetChecked(false);
  emit Ready(false);
}
