/*
 * Draws the logo strip with its three buttons and keeps the chosen skin in step between the menu,
 * the registry and the controller. Each choice, including the stored one read at construction,
 * goes through ApplySkin, which marks the menu item, saves and then tells the controller. The
 * check marks are the only record of the choice inside the panel: saving reads them back, so they
 * must be set first. The support and options dialogs are callbacks from the owner, while the help
 * file and the about box are opened here.
 */
#include "gui/pages/home/UpperPanel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "common/program/ProgramFolder.h"
#include "gui/core/Controller.h"
#include "gui/foundation/AboutDlg.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/HelpFile.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

// The numbers are both what the registry holds and what the controller's SetSkin receives, so
// changing them would give choices already stored another meaning.
enum ESkinChoice : DWORD { ChoiceBlue = 0, ChoiceGray = 1, ChoiceBlack = 2 };

// The settings key, created when missing; an empty owner when it cannot be
// opened.
win::UniqueKey OpenSettingsKey() {
  win::UniqueKey key;
  RegCreateKeyExW(HKEY_CURRENT_USER, CUpperPanel::kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
  return key;
}

// The button is at least as large as its skin picture, so the picture is not cut off when the
// caption is short. The object name lets a style sheet address this one button.
QPushButton* MakeTitleButton(const QString& caption, const QString& name, const QString& picture, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setMinimumSize(LoadSkinPixmap(picture).size());
  return button;
}

}  // namespace

CTitleButtonEndcap::CTitleButtonEndcap(QWidget* parent) : QLabel(parent) {
  setMinimumSize(LoadSkinPixmap(u"upper_panel_button_left.png"_qs).size());
}

CUpperPanel::CUpperPanel(CUpperPanelParts parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(std::move(parts)) {
  // Loaded before anything else because minimumSizeHint returns its size, which the end of this
  // constructor uses.
  m_logo = LoadImagePixmap(u"nq2-logo.png"_qs);
  // Each with its key at its first letter wherever the window is: Alt+S,
  // Alt+O, Alt+H.
  m_optionsButton = MakeTitleButton(u'&' + TranslatedQString(*this, "Options"), u"optionButton"_qs,
                                    u"upper_panel_button_options.png"_qs, this);
  m_skinsButton = MakeTitleButton(u'&' + TranslatedQString(*this, "Skins"), u"skinButton"_qs,
                                  u"upper_panel_button_skins.png"_qs, this);
  m_helpButton = MakeTitleButton(u'&' + TranslatedQString(*this, "Help"), u"helpButton"_qs,
                                 u"upper_panel_button_help.png"_qs, this);
  auto* endcap = new CTitleButtonEndcap(this);

  auto* skins_menu = new QMenu(this);
  m_blueAction = skins_menu->addAction(TranslatedQString(*this, "Ocean Blue"));
  m_grayAction = skins_menu->addAction(TranslatedQString(*this, "Comfort Grey"));
  m_blackAction = skins_menu->addAction(TranslatedQString(*this, "Nighttime Black"));
  m_skinsButton->setMenu(skins_menu);
  auto* help_menu = new QMenu(this);
  m_supportAction = help_menu->addAction(TranslatedQString(*this, "Support"));
  m_helpAction = help_menu->addAction(TranslatedQString(*this, "Help"));
  m_aboutAction = help_menu->addAction(TranslatedQString(*this, "About"));
  m_helpButton->setMenu(help_menu);

  auto* button_row = new QHBoxLayout;
  // No spacing and no margins, so that the endcap and the three buttons join into one strip. The
  // stretch before them pushes the strip to the right, and the one in the column below pushes it
  // to the bottom.
  button_row->setSpacing(0);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->addStretch();
  button_row->addWidget(endcap);
  button_row->addWidget(m_skinsButton);
  button_row->addWidget(m_optionsButton);
  button_row->addWidget(m_helpButton);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  layout->addLayout(button_row);
  // Tab visits the row as it stands, left to right, not in the order made.
  setTabOrder(m_skinsButton, m_optionsButton);
  setTabOrder(m_optionsButton, m_helpButton);

  connect(m_blueAction, &QAction::triggered, this, &CUpperPanel::OnBlueSkin);
  connect(m_grayAction, &QAction::triggered, this, &CUpperPanel::OnGraySkin);
  connect(m_blackAction, &QAction::triggered, this, &CUpperPanel::OnBlackSkin);
  connect(m_supportAction, &QAction::triggered, this, &CUpperPanel::OnSupport);
  connect(m_helpAction, &QAction::triggered, this, &CUpperPanel::OnHelp);
  connect(m_aboutAction, &QAction::triggered, this, &CUpperPanel::OnAbout);
  connect(m_optionsButton, &QPushButton::clicked, this, &CUpperPanel::OnOptions);

  // Needs the three skin actions, since it marks one of them. It also reaches the controller, so
  // SetSkin is called while the panel is still being constructed.
  LoadTheme();

  // The strip is never smaller than the logo. It may grow wider with the window, but the
  // surrounding layout does not stretch its height.
  setMinimumSize(minimumSizeHint());
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

QSize CUpperPanel::minimumSizeHint() const { return m_logo.size(); }

// Only a checkable action can be checked, so that is set first. The current skin's item is also
// disabled, so it cannot be chosen again, and the other two lose their mark and become selectable.
void CUpperPanel::SetSkinActionState(QAction* action, bool current) {
  action->setCheckable(current);
  action->setChecked(current);
  action->setDisabled(current);
}

// SaveTheme takes the choice from the check marks, so the loop must come before it. Without a
// controller the choice is still marked and stored, only not applied.
void CUpperPanel::ApplySkin(QAction* current, uint32_t skin) {
  for (QAction* action : {m_blueAction, m_grayAction, m_blackAction}) SetSkinActionState(action, action == current);
  SaveTheme();
  if (m_parts.controller) m_parts.controller->SetSkin(skin);
}

void CUpperPanel::OnBlueSkin() { ApplySkin(m_blueAction, ChoiceBlue); }
void CUpperPanel::OnGraySkin() { ApplySkin(m_grayAction, ChoiceGray); }
void CUpperPanel::OnBlackSkin() { ApplySkin(m_blackAction, ChoiceBlack); }
void CUpperPanel::OnReapplySkin() {}

// An unset callback would throw when called, hence the test here and in OnOptions.
void CUpperPanel::OnSupport() {
  if (m_parts.showSupportDialog) m_parts.showSupportDialog();
}

void CUpperPanel::OnHelp() {
  // The user's language takes part in choosing the file. The message appears only when
  // ShowHelpFile returns false.
  if (ShowHelpFile(HelpFilePath(ProgramFolder(), GetUserDefaultLangID()))) return;
  QMessageBox box(QMessageBox::Critical, TranslatedQString(*this, "Help File Missing"),
                  TranslatedQString(*this,
                                    "Failed to find the Help file. Please repair the Calvorix installation "
                                    "to fix this."),
                  QMessageBox::Ok, this);
  // By default Qt guesses whether a message is rich text; this makes it show the translated text
  // exactly as written.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void CUpperPanel::OnAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}

void CUpperPanel::OnOptions() {
  if (m_parts.showOptionsDialog) m_parts.showOptionsDialog();
}

// Goes through the same handlers as a click, so loading also writes the value back. A stored 2
// selects black and saves 2; a stored 7 matches no case, selects blue and saves 0. A missing value
// or key that cannot be opened gives blue too.
void CUpperPanel::LoadTheme() {
  DWORD choice = ChoiceBlue;
  if (win::UniqueKey key = OpenSettingsKey(); key.Get()) {
    DWORD type = 0;
    DWORD size = sizeof(choice);
    // The query can succeed for a value of another type that fits into four bytes and so overwrite
    // the choice; blue is therefore set again unless the type is REG_DWORD.
    if (RegQueryValueExW(key.Get(), kThemeValue, nullptr, &type, reinterpret_cast<BYTE*>(&choice), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      choice = ChoiceBlue;
  }
  switch (choice) {
    case ChoiceGray:
      OnGraySkin();
      break;
    case ChoiceBlack:
      OnBlackSkin();
      break;
    default:
      OnBlueSkin();
      break;
  }
}

void CUpperPanel::SaveTheme() {
  // Blue is what remains when neither grey nor black is checked, so it is also the answer before
  // any skin has been marked. If the key cannot be opened, nothing is stored and the choice lasts
  // only for this run.
  const DWORD choice = m_grayAction->isChecked() ? ChoiceGray : m_blackAction->isChecked() ? ChoiceBlack : ChoiceBlue;
  if (win::UniqueKey key = OpenSettingsKey(); key.Get())
    RegSetValueExW(key.Get(), kThemeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&choice), sizeof(choice));
}

void CUpperPanel::paintEvent(QPaintEvent* event) {
  // The frame is painted first, and before the painter below is created, since a widget can have
  // only one active painter at a time. The logo then lies over the frame, and the buttons, being
  // children, over the logo.
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_logo);
}
