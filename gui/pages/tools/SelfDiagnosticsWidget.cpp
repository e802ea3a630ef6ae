// The self-diagnostics page (see SelfDiagnosticsWidget.h).
#include "gui/pages/tools/SelfDiagnosticsWidget.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/tools/SupportEngineModel.h"

namespace {

constexpr int kDiagnosticsButtonWidth = 67;

}  // namespace

CSelfDiagnosticsWidget::CSelfDiagnosticsWidget(IController& controller, QString* log, QWidget* parent,
                                               Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_model(new CSupportEngineModel(controller, log, this)),
      m_log(log) {
  Build();
}

CSelfDiagnosticsWidget::CSelfDiagnosticsWidget(IController& controller, QString* log, std::u16string program_folder,
                                               QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_model(new CSupportEngineModel(controller, log, this, std::move(program_folder))),
      m_log(log) {
  Build();
}

QString CSelfDiagnosticsWidget::T(const char* source) const { return TranslateText(*this, source); }

void CSelfDiagnosticsWidget::Build() {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);

  m_banner = new CGradientBanner(T("   Self-diagnostics and Troubleshooting"));
  auto* banner_box = new QHBoxLayout;
  banner_box->addWidget(m_banner);
  grid->addLayout(banner_box, 0, 0, 1, 3);

  m_start = new QPushButton(T("Start"));
  m_start->setMinimumWidth(kDiagnosticsButtonWidth);
  grid->addWidget(m_start, 1, 0);
  m_description =
      new CAccLabel(T("Use Self-diagnostics and Troubleshooting to identify the most ") +
                    T("common issues that may prevent Calvorix from running correctly in your environment. This ") +
                    T("collects information about Calvorix, your Windows environment and third party applications ") +
                    T("that may be installed on your computer that may interfere with Calvorix."));
  m_description->setWordWrap(true);
  grid->addWidget(m_description, 1, 1, 1, 2);

  m_learnMore = new CClickHereWidget;
  m_learnMore->SetHelpKey(QStringLiteral("SelfDiagnosticsLearnMore"));
  grid->addWidget(m_learnMore, 2, 2, Qt::AlignRight);

  m_count = new CAccLabel(T("Problems found:"));
  grid->addWidget(m_count, 3, 0, 1, 3);

  m_list = new QListView;
  m_list->setAccessibleName(TranslatedQString(*this, "Self-Diagnostics"));
  m_list->setModel(m_model);
  grid->addWidget(m_list, 4, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  m_fix = new QPushButton(T("Fix"));
  m_save = new QPushButton(T("Save to File"));
  for (QPushButton* button : {m_fix, m_save}) {
    button->setMinimumWidth(kDiagnosticsButtonWidth);
    button->setEnabled(false);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  grid->addLayout(buttons, 4, 2);

  connect(m_start, &QPushButton::clicked, this, &CSelfDiagnosticsWidget::StartFoundProblem);
  connect(m_fix, &QPushButton::clicked, this, &CSelfDiagnosticsWidget::FixProblem);
  connect(m_save, &QPushButton::clicked, this, &CSelfDiagnosticsWidget::SaveToFile);
  connect(m_model, &CSupportEngineModel::ProblemsFound, this, &CSelfDiagnosticsWidget::OnProblemsFound);
  connect(m_model, &CSupportEngineModel::RepairsFailed, this, &CSelfDiagnosticsWidget::OnRepairsFailed);
}

void CSelfDiagnosticsWidget::StartFoundProblem() { m_model->ScanForProblems(); }

void CSelfDiagnosticsWidget::FixProblem() { m_model->FixProblems(); }

void CSelfDiagnosticsWidget::OnProblemsFound(int count) {
  const bool found = count != 0;
  m_count->setText(T("Problems found: <b>%1</b>").arg(found ? QString::number(count) : T("None")));
  m_fix->setEnabled(found);
  m_save->setEnabled(found);
}

// A repair that did not happen is never left to the saved log alone.
void CSelfDiagnosticsWidget::OnRepairsFailed(const QStringList& names, const QString& log) {
  ShowPlainMessageBox(QMessageBox::Warning, this, T("Self-diagnostics and Troubleshooting"),
                      T("These problems could not be repaired:") + QStringLiteral("\n\n") + names.join('\n') +
                          QStringLiteral("\n\n") + log,
                      QMessageBox::Ok);
}

void CSelfDiagnosticsWidget::SaveToFile() {
  // It opens in the machine's documents, never the working folder.
  const QString name = CMachineFileDialog::GetSaveFileName(this, T("Save Calvorix Support Info"),
                                                           MachineDocumentsFolder(), T("Text files (*.txt)"));
  if (name.isEmpty()) return;
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  // A text file as Windows writes one: each line feed as CR LF, in the
  // system's encoding.
  QString text = QStringLiteral("Calvorix Support Info: \n") + *m_log;
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  QTextStream stream(&file);
  stream.setEncoding(QStringConverter::System);
  stream << text;
}
