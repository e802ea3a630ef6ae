/*
 * Builds the whole About dialog in its constructor; afterwards the OK button, which accepts the
 * dialog, is its one control. The texts pass through the program's translation context before the
 * version and the build number are filled in, so a translation has to keep both placeholders. The
 * build number is read from the registry for each dialog made, and a failed read still gives a
 * complete heading.
 */
#include "gui/foundation/AboutDlg.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/settings/ProductKey.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/RegistryValues.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/WindowPlacement.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kProductVersion = u"2.0";
constexpr int kPictureSize = 48;
constexpr int kSpacing = 20;

}  // namespace

DWORD ReadBuildNumber() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return 0;
  DWORD build = 0;
  // A missing key, a missing value and a stored 0 all give 0, so callers cannot tell them apart.
  return ReadDwordValue(key.Get(), u"Build", build) ? build : 0;
}

CAboutDlg::CAboutDlg(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext) {
  const auto text = [this](const char* source) { return TranslateString(*this, source); };
  setWindowTitle(WStringToQString(text("About Calvorix PC Optimizer")));

  auto* picture = new CAccLabel;
  picture->setPixmap(QPixmap(QStringLiteral(":/images/kvnq_about.png")));
  picture->resize(kPictureSize, kPictureSize);
  picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // The constant version takes %1 first and the number then takes %2. With an unreadable build the
  // heading ends in "2.0 (Build 0)".
  const CFormatText heading =
      FormatArgNumber(WStringArg(text("<font size='4'><b>Calvorix PC Optimizer %1 (Build %2)</b><BR>"
                                      "Copyright (C) Ostrel Software.<BR>All rights reserved.</font>"),
                                 kProductVersion),
                      static_cast<unsigned int>(ReadBuildNumber()));
  auto* heading_label = new CAccLabel(WStringToQString(heading));
  heading_label->setObjectName(QStringLiteral("AboutHeading"));
  auto* trademark =
      new CAccLabel(WStringToQString(text("Calvorix, Helmsway and QuietWatch are trademarks of Ostrel Software.")));
  auto* legal = new CAccLabel(WStringToQString(
      text("This program is protected by copyright law. Copying or passing on the program or any part of it "
           "without the written permission of Ostrel Software is not allowed.")));
  legal->setWordWrap(true);

  auto* ok = new QPushButton(WStringToQString(text("OK")));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // The widgets and inner layouts are made without a parent; setLayout below hands them to the
  // dialog, which then deletes them.
  auto* layout = new QVBoxLayout;
  layout->setSpacing(kSpacing);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addWidget(heading_label);
  layout->addLayout(top);
  layout->addWidget(trademark);
  layout->addWidget(legal);
  layout->addWidget(CreateHorizontalLine(nullptr, {}));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addStretch();
  layout->addLayout(buttons);
  setLayout(layout);

  // Comes last, when the layout holds its contents and the dialog's size can follow from them.
  FitDialogToScreen(this, false, true);
}

CAboutDlg::~CAboutDlg() = default;
