// The registry cleaner's log dialog (CleanerLogDlg.h).
#include "CleanerLogDlg.h"

#include <QHBoxLayout>
#include <QAbstractTextDocumentLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <vector>

#include "WindowPlacement.h"
#include "win/fs.h"
#include "win/shell.h"
#include "win/uniquehandle.h"

namespace {

constexpr int kMinimumWidth = 530;
constexpr int kLinesBelowHeader = 12;
// The log grows by one record per pass; a log larger than this shows only
// its newest part, so that a huge file cannot exhaust the program's memory.
constexpr std::size_t kLogReadLimit = 32u << 20;

}  // namespace

QString ReadCleanerLog(const std::u16string& path, std::size_t limit) {
  if (path.empty()) return {};
  win::UniqueHandle owner(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE file = owner.Get();
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return {};
  std::size_t bytes = static_cast<std::size_t>(size.QuadPart);
  if (bytes > limit) {
    // Keep the newest part, at most `limit` bytes, from a whole UTF-16 unit.
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>((bytes - limit + 1) & ~std::size_t{1});
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    bytes -= static_cast<std::size_t>(start.QuadPart);
  }
  std::vector<char16_t> units(bytes / sizeof(char16_t));
  DWORD read = 0;
  if (units.empty() ||
      !ReadFile(file, units.data(), static_cast<DWORD>(units.size() * sizeof(char16_t)), &read, nullptr))
    return {};
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(read / sizeof(char16_t)));
}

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
  m_edit->setPlainText(ReadCleanerLog(log_path, kLogReadLimit));
  m_edit->setReadOnly(true);

  auto* close = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Close")), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  setMinimumWidth(kMinimumWidth);
  FitDialogToScreen(this, true, true);
  ScrollToNewestPass();
}

// Climbs from the end to the newest pass header, then settles 12 lines
// below it, so that the header ends at the top of the view.
void CCleanerLogDlg::ScrollToNewestPass() {
  const QString analyze = QString::fromStdU16String(TranslateString(*this, "The results of TidySweep registry analyze pass."));
  const QString clean = QString::fromStdU16String(TranslateString(*this, "The results of TidySweep registry clean pass."));
  QTextCursor cursor = m_edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  m_edit->setTextCursor(cursor);
  for (;;) {
    const QString line = cursor.block().text();
    if (line.contains(analyze) || line.contains(clean)) {
      cursor.movePosition(QTextCursor::StartOfBlock);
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
  cursor.movePosition(QTextCursor::Start);
  m_edit->setTextCursor(cursor);
}

// The header goes to the top of the view once the view has its size.
void CCleanerLogDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const QTextBlock header = m_edit->document()->findBlockByNumber(m_headerBlock);
  if (!header.isValid()) return;
  const QRectF where = m_edit->document()->documentLayout()->blockBoundingRect(header);
  m_edit->verticalScrollBar()->setValue(static_cast<int>(where.top()));
}
