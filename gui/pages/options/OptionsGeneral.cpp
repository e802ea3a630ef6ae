/*
 * Shows the close-button and splash-screen preferences and stores them through the program's
 * preference functions. Load reads both into the controls and Save writes both back;
 * RestoreDefaults changes the controls alone, so the defaults count only once saved. The
 * constructor ends by applying the defaults, which stay on show until Load replaces them.
 */
#include "gui/pages/options/OptionsGeneral.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/Preferences.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

COptionsGeneral::COptionsGeneral(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_exitButton(new QRadioButton(TranslatedText(*this, "Exit Calvorix"))),
      m_minimizeButton(new QRadioButton(TranslatedText(*this, "Minimize To System Tray"))),
      m_splashBox(new QCheckBox(TranslatedText(*this, "Display On Start"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))),
      m_learnMore(NewLearnMoreLink("OptionsGeneralLearnMore")) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "General"));
  auto* heading = new QGridLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Preferences for start up and shut down.")), 0, 0);
  heading->addWidget(m_learnMore, 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);

  auto* close_group = new QGroupBox(TranslatedText(*this, "Close Button Behavior"));
  auto* close_layout = new QVBoxLayout(close_group);
  close_layout->addSpacing(10);
  // Both radio buttons get the group box as their parent, which makes them exclude each other:
  // checking one clears the other, so Load, Save and RestoreDefaults need to handle just one of
  // the pair.
  close_layout->addWidget(m_minimizeButton);
  close_layout->addWidget(m_exitButton);
  layout->addWidget(close_group);
  layout->addSpacing(10);

  auto* splash_group = new QGroupBox(TranslatedText(*this, "Splash Screen"));
  auto* splash_layout = new QVBoxLayout(splash_group);
  splash_layout->addSpacing(10);
  splash_layout->addWidget(m_splashBox);
  layout->addWidget(splash_group);
  // The stretch takes the spare height and keeps the restore button at the bottom.
  layout->addStretch(1);
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);
  layout->addSpacing(10);

  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsGeneral::RestoreDefaults);
  RestoreDefaults();
}

COptionsGeneral::~COptionsGeneral() = default;

HRESULT COptionsGeneral::Load(CNq2ConfigurationInterface&) {
  (IsExitOnClose() ? m_exitButton : m_minimizeButton)->setChecked(true);
  m_splashBox->setChecked(IsSplashScreenEnabled());
  return S_OK;
}

HRESULT COptionsGeneral::Save(CNq2ConfigurationInterface&) {
  // The close choice is passed on first, so a refused splash write does not hold it back.
  SetExitOnClose(m_exitButton->isChecked());
  // A refused write is the pane's failure, said by the notebook.
  return SetShowSplashScreen(m_splashBox->isChecked());
}

void COptionsGeneral::RestoreDefaults() {
  m_minimizeButton->setChecked(true);
  m_splashBox->setChecked(true);
}
