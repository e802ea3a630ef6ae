// The registry cleaner's log dialog (CleanerLogDlg.h).
#include "gui/pages/registry/CleanerLogDlg.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "gui/foundation/WindowPlacement.h"
#include "win/shell.h"

namespace {

// Loads the whole log into a read-only text view, then looks upwards from the end for the last
// line that heads an analyze or clean pass. The search runs during construction and keeps the
// header's block number. The show event uses that number to scroll the header to the top, since
// positions depend on the view's final size.
constexpr int kLogMinimumWidth = 530;
constexpr int kLinesBelowHeader = 12;

}  // namespace

CCleanerLogDlg::CCleanerLogDlg(QWidget* parent) : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  Build(GetCleanerLogPath());
}

CCleanerLogDlg::CCleanerLogDlg(const std::u16string& log_path, QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  Build(log_path);
}

void CCleanerLogDlg::Build(const std::u16string& log_path) {
  setWindowTitle(QString::fromStdU16String(TranslateString(*this, "Cleaner Log")));
  m_edit = new QTextEdit(this);
  m_edit->setPlainText(ReadCleanerLog(log_path));
  m_edit->setReadOnly(true);

  auto* close = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Close")), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  setMinimumWidth(kLogMinimumWidth);
  FitDialogToScreen(this, true, true);
  ScrollToNewestPass();
}

// Climbs from the end to the newest pass header, then settles 12 lines
// below it, so that the header ends at the top of the view.
void CCleanerLogDlg::ScrollToNewestPass() {
  // The headers are compared in the program's current language, so a pass logged in other wording
  // is not found.
  const QString analyze =
      QString::fromStdU16String(TranslateString(*this, "The results of TidySweep registry analyze pass."));
  const QString clean =
      QString::fromStdU16String(TranslateString(*this, "The results of TidySweep registry clean pass."));
  QTextCursor cursor = m_edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  m_edit->setTextCursor(cursor);
  for (;;) {
    const QString line = cursor.block().text();
    if (line.contains(analyze) || line.contains(clean)) {
      cursor.movePosition(QTextCursor::StartOfBlock);
      // Kept for showEvent(), as the cursor moves on from here. A header in block 40 puts the
      // cursor in block 52, or at the end if the log stops at block 45.
      m_headerBlock = cursor.blockNumber();
      // As far as the document allows.
      if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, kLinesBelowHeader))
        cursor.movePosition(QTextCursor::End);
      m_edit->setTextCursor(cursor);
      m_edit->ensureCursorVisible();
      return;
    }
    if (!cursor.movePosition(QTextCursor::PreviousBlock)) break;
  }
  // No header was found: the view goes to the start and m_headerBlock stays -1.
  cursor.movePosition(QTextCursor::Start);
  m_edit->setTextCursor(cursor);
}

// The header goes to the top of the view once the view has its size.
void CCleanerLogDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const QTextBlock header = m_edit->document()->findBlockByNumber(m_headerBlock);
  // A block number of -1 finds no valid block, so the view stays where it is.
  if (!header.isValid()) return;
  const QRectF where = m_edit->document()->documentLayout()->blockBoundingRect(header);
  // The scroll bar limits the value to its range, so a header close to the end stays below the
  // top.
  m_edit->verticalScrollBar()->setValue(static_cast<int>(where.top()));
}
