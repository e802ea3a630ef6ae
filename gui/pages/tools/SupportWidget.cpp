// The support dialog (see SupportWidget.h).
#include "gui/pages/tools/SupportWidget.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/tools/ContactOstrelWidget.h"
#include "gui/pages/tools/SelfDiagnosticsWidget.h"
#include "gui/support/SupportEngine.h"

namespace {

constexpr int kSpacing = 15;
constexpr int kSupportButtonWidth = 67;

}  // namespace

CSupportWidget::CSupportWidget(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext) {
  m_selfDiagnostics = new CSelfDiagnosticsWidget(controller, &m_log);
  Build();
}

CSupportWidget::CSupportWidget(IController& controller, std::u16string program_folder, QWidget* parent,
                               Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext) {
  m_selfDiagnostics = new CSelfDiagnosticsWidget(controller, &m_log, std::move(program_folder));
  Build();
}

void CSupportWidget::Build() {
  setWindowTitle(TranslateText(*this, "Support for Calvorix PC Optimizer"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(kSpacing);
  m_contact = new CContactOstrelWidget;
  layout->addWidget(m_selfDiagnostics, 0);
  layout->addWidget(m_contact, 0);
  layout->addWidget(CreateStyledFrame(nullptr, QFrame::HLine | QFrame::Sunken), 0);
  m_close = new QPushButton(TranslateText(*this, "Close"));
  m_close->setMinimumWidth(kSupportButtonWidth);
  layout->addWidget(m_close, 1, Qt::AlignRight);
  layout->addSpacing(kSpacing);
  connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
  FitDialogToScreen(this, true, true);
}

void ShowSupportDialog(IController& controller, QWidget* parent) {
  CSupportWidget dialog(controller, parent);
  dialog.exec();
}
