#include "gui/pages/tools/TweakChangeDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WindowPlacement.h"

namespace {
constexpr int kTweakMinimumWidth = 400;
constexpr int kMinimumHeight = 200;
}  // namespace

CTweakChangeDialog::CTweakChangeDialog(const QString& title, const QString& description, int state, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext), m_title(title), m_state(state) {
  setWindowTitle(state == 1 ? T("Set Tweak State to Off") : T("Set Tweak State to On"));
  m_banner = new CGradientBanner(u"<b>"_qs + title + u"</b>"_qs, this);
  m_description = new QLabel(description, this);
  m_description->setWordWrap(true);
  m_question = new QLabel(state == 1 ? T("Would you like to turn this tweak <b>OFF</b>?")
                                     : T("Would you like to turn this tweak <b>ON</b>?"),
                          this);
  m_yes = new QPushButton(T("Yes"), this);
  m_no = new QPushButton(T("No"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_banner);
  layout->addWidget(m_description);
  layout->addWidget(m_question);
  auto* stretch = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  layout->addItem(stretch);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_yes);
  buttons->addWidget(m_no);
  layout->addLayout(buttons);

  connect(m_yes, &QPushButton::clicked, this, &CTweakChangeDialog::OnYes);
  connect(m_no, &QPushButton::clicked, this, &CTweakChangeDialog::OnNo);
  // A dialog of fixed size takes its layout's size, not its own minimum:
  // the layout is widened and the stretch lengthened to give it.
  setMinimumSize(kTweakMinimumWidth, kMinimumHeight);
  layout->addStrut(kTweakMinimumWidth);
  const int short_by = kMinimumHeight - layout->heightForWidth(kTweakMinimumWidth);
  if (short_by > 0) stretch->changeSize(0, short_by, QSizePolicy::Minimum, QSizePolicy::Expanding);
  FitDialogToScreen(this, false, true);
}

CTweakChangeDialog::~CTweakChangeDialog() = default;

QString CTweakChangeDialog::T(const char* source) const {
  return QString::fromStdU16String(TranslateString(*this, source));
}

void CTweakChangeDialog::OnYes() {
  QMessageBox::information(this, T("Action May Be Required"),
                           T("You may need to logout or reboot your computer for the change to take effect."),
                           QMessageBox::Ok);
  accept();
}

void CTweakChangeDialog::OnNo() { reject(); }
