#include "IconExtensionDlg.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "ExtensionLists.h"

CIconExtensionDlg::CIconExtensionDlg(const QString& label, const QString& help, QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(Tr("Change File Group"));
  auto* title = new QLabel(label);
  auto* text = new QLabel(help);
  text->setWordWrap(true);
  text->setTextFormat(Qt::RichText);
  m_editor = new QPlainTextEdit;
  m_editor->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_ok = new QPushButton(Tr("Ok"));
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(Tr("Cancel"));
  m_restore = new QPushButton(Tr("Restore Defaults"));
  m_restore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addWidget(m_editor, 1);
  auto* restore_row = new QHBoxLayout;
  restore_row->addStretch(1);
  restore_row->addWidget(m_restore, 2);
  layout->addLayout(restore_row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(m_ok, &QPushButton::clicked, this, &CIconExtensionDlg::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_restore, &QPushButton::clicked, this, &CIconExtensionDlg::RestoreDefaults);
}

void CIconExtensionDlg::SetCategoryLists(int category, const CategoryLists& lists) {
  m_category = category;
  m_lists = lists;
  m_haveLists = true;
  FillEditor();
}

void CIconExtensionDlg::FillEditor() {
  QStringList lines;
  if (m_category >= 0 && m_category < int(m_lists.size()))
    for (const std::u16string& extension : m_lists[m_category]) lines << QString::fromStdU16String(extension);
  m_editor->setPlainText(lines.join(QLatin1Char('\n')));
}

std::vector<std::u16string> CIconExtensionDlg::ParseEditor() const {
  return SplitExtensionList(m_editor->toPlainText().toStdU16String());
}

QString CIconExtensionDlg::ResultText() const {
  QStringList parts;
  for (const std::u16string& extension : ParseEditor()) parts << QString::fromStdU16String(extension);
  return parts.join(QLatin1Char(','));
}

int CIconExtensionDlg::FindInOtherCategory(const std::u16string& extension) const {
  if (!m_haveLists) return -1;
  for (int category = 0; category < int(m_lists.size()); ++category) {
    if (category == m_category) continue;
    for (const std::u16string& listed : m_lists[category])
      if (listed == extension) return category;
  }
  return -1;
}

void CIconExtensionDlg::RestoreDefaults() {
  m_editor->setPlainText(QString::fromStdU16String(m_defaultText).split(QStringLiteral(", ")).join(QLatin1Char('\n')));
  if (m_category >= 0 && m_category < int(m_lists.size())) {
    const std::vector<std::u16string> parsed = ParseEditor();
    m_lists[m_category].assign(parsed.begin(), parsed.end());
  }
  FillEditor();
}

void CIconExtensionDlg::OnOk() {
  if (!m_haveLists) {
    accept();
    return;
  }
  QStringList shared;
  for (const std::u16string& extension : ParseEditor())
    if (FindInOtherCategory(extension) != -1) shared << QString::fromStdU16String(extension);
  if (shared.isEmpty()) {
    accept();
    return;
  }
  // Extensions are escaped: they are the user's text inside rich text.
  const QString text = Tr("Following extension(s) already included into other list(s): <b> %1</b> . Do you want to "
                          "continue?")
                           .arg(shared.join(QLatin1Char(',')).toHtmlEscaped());
  if (QMessageBox::question(nullptr, Tr("Extension(s) already included into other list(s)"), text,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
    accept();
}
