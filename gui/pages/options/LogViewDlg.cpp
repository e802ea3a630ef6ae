/*
 * Shows two logs in a tabbed dialog. For the first tab ReQuery empties the table, asks the agent
 * for one page of records in a date range and passes each to AddRecordRows, which gives every
 * message line its own row and hides all but the first. A click on the details cell folds those
 * rows out or in, going by a state kept in the cell itself. Paging moves m_first and m_last, and
 * ReQuery then corrects them to what was really read. Saving and printing work from the table's
 * cells, not from the records. The second tab shows the cleaner's log file as plain text.
 */
#include "gui/pages/options/LogViewDlg.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/clients/Nq2AgentInterface.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/CleanerLogPath.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/PolishedDialog.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/TextMeasure.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

namespace {

constexpr int kDateColumn = 0;
constexpr int kDetailsColumn = 3;
constexpr int kColumnCount = 4;
// Added to the widest text of a column in FitColumnWidths, so that cells do not touch.
constexpr int kColumnMargin = 30;

// A document that shows only what it was given: a log message naming an
// image or a style sheet never makes it fetch anything.
class CSelfContainedDocument : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Packs the fold state of a record into one string: "3;0" means three continuation rows, folded
// in. OnLogViewItemClick splits it at the semicolon, so both must keep to the same form.
QString ExpandState(int continuation_rows, bool expanded) {
  return QStringLiteral("%1;%2").arg(continuation_rows).arg(expanded ? 1 : 0);
}

// The item belongs to nobody until setItem hands it to the table.
QTableWidgetItem* CellItem(const QString& text, Qt::Alignment alignment) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(alignment);
  return item;
}

// Pads to two digits, so 10 becomes "0a"; without the zero the three parts of a colour would not
// add up to six digits.
QString HexComponent(int value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')); }

}  // namespace

// Width and height are maximised separately, so the result may match no single text: 40 by 20 and
// 30 by 60 give 40 by 60. An empty list gives 0 by 0.
QSize MeasureWrappedTexts(const QStringList& texts, const QFont& font, const QRect& bounds) {
  QSize largest(0, 0);
  for (const QString& text : texts) largest = largest.expandedTo(MeasureWrappedText(text, font, bounds));
  return largest;
}

// Writes the header and all rows as an HTML table, with every text escaped so that markup in a log
// message prints as text. Rows hidden in the table are not left out, so a folded record appears
// with all its lines.
std::u16string TableWidgetToHtml(const QTableWidget& table) {
  QString html = QStringLiteral("<table border = 1>");
  html += QStringLiteral("<tr>");
  for (int column = 0; column < table.columnCount(); ++column) {
    const QTableWidgetItem* header = table.horizontalHeaderItem(column);
    html += QStringLiteral("<td>") + (header ? header->text().toHtmlEscaped() : QString()) + QStringLiteral("</td>");
  }
  html += QStringLiteral("</tr>");
  for (int row = 0; row < table.rowCount(); ++row) {
    // Rows count from 0, so the tint falls on the second, fourth and so on, and only if the table
    // itself alternates its colours.
    const bool tinted = (row % 2) == 1 && table.alternatingRowColors();
    html += QStringLiteral("<tr ") +
            (tinted ? QStringLiteral("bgcolor='#FFFFEF'") : QStringLiteral("bgcolor='#FFFFFF'")) + QStringLiteral(">");
    for (int column = 0; column < table.columnCount(); ++column) {
      const QTableWidgetItem* item = table.item(row, column);
      if (!item) {
        // An empty cell still has to be written, or the cells after it would move one column to
        // the left.
        html += QStringLiteral("<td></td>");
        continue;
      }
      QString attribute;
      const QColor background = item->background().color();
      // The style is tested as well because an item without a background has a default brush whose
      // colour is a valid black; such cells would otherwise print black.
      if (item->background().style() != Qt::NoBrush && background.isValid())
        attribute = QStringLiteral("bgcolor='#") + HexComponent(background.red()) + HexComponent(background.green()) +
                    HexComponent(background.blue()) + QStringLiteral("'");
      html += QStringLiteral("<td ") + attribute + QStringLiteral(">") + item->text().toHtmlEscaped() +
              QStringLiteral("</td>");
    }
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  return html.toStdU16String();
}

// Builds the controls and presets the date range, but reads nothing from the agent. The agent may
// be null: reading and clearing check for it.
CLogViewDlg::CLogViewDlg(CNq2AgentInterface* agent, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      CTranslatable("Calvorix"),
      m_agent(agent) {
  setWindowTitle(TranslatedText(*this, "Log View"));
  CreateControls();
  resize(600, 500);
  FitDialogToScreen(this, true, false);
}

CLogViewDlg::~CLogViewDlg() = default;

// The tabs must be made before the date range is set at the end, because CreateGeneralTab creates
// the two date fields.
void CLogViewDlg::CreateControls() {
  m_plusIcon = QIcon(QStringLiteral(":/images/plus.png"));
  m_minusIcon = QIcon(QStringLiteral(":/images/minus.png"));
  m_tabs = new CStyledTabWidget;
  m_tabs->addTab(CreateGeneralTab(), TranslatedText(*this, "General"));
  m_tabs->addTab(CreateRegistryTab(), TranslatedText(*this, "Registry"));
  // Each tab has its Close; the shown one is the dialog's default.
  const auto closeOfTab = [this](int tab) {
    for (QPushButton* button : m_tabs->widget(tab)->findChildren<QPushButton*>(u"close"_qs)) button->setDefault(true);
  };
  connect(m_tabs, &QTabWidget::currentChanged, this, closeOfTab);
  // The first tab became current while it was being added, before the connection above existed, so
  // its button is made the default by hand.
  closeOfTab(m_tabs->currentIndex());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);

  double local = 0;
  VariantTimeUtcToLocal(CurrentVariantTime(), &local);
  // Variant times count in days, so subtracting 7.0 goes back one week. Both fields are filled
  // with local time.
  m_fromEdit->setDateTime(VariantTimeToDateTime(local - 7.0));
  m_toEdit->setDateTime(VariantTimeToDateTime(local));
}

QWidget* CLogViewDlg::CreateGeneralTab() {
  auto* page = new QWidget;
  auto* query_row = new QHBoxLayout;
  m_fromEdit = new QDateTimeEdit;
  m_toEdit = new QDateTimeEdit;
  m_previousButton = new QPushButton(QStringLiteral("<-"));
  m_nextButton = new QPushButton(QStringLiteral("->"));
  // Arrows on screen, their purpose for a screen reader.
  m_previousButton->setAccessibleName(TranslatedText(*this, "Previous Page"));
  m_nextButton->setAccessibleName(TranslatedText(*this, "Next Page"));
  m_requeryButton = new QPushButton(TranslatedText(*this, "Requery"));
  m_resultsLabel = new CAccLabel;
  auto* from = new CAccLabel(TranslatedText(*this, "From:"));
  auto* to = new CAccLabel(TranslatedText(*this, "To:"));
  // The captions name the date fields for assistive tools too.
  from->setBuddy(m_fromEdit);
  to->setBuddy(m_toEdit);
  query_row->addWidget(from);
  query_row->addWidget(m_fromEdit);
  query_row->addWidget(to);
  query_row->addWidget(m_toEdit);
  query_row->addWidget(m_previousButton);
  query_row->addWidget(m_nextButton);
  query_row->addWidget(m_requeryButton);
  query_row->addWidget(m_resultsLabel);
  query_row->addStretch();

  m_table = new QTableWidget(0, kColumnCount);
  m_table->setAccessibleName(TranslatedQString(*this, "Log"));
  const char* headers[kColumnCount] = {"Date", "Module", "EventID", "Details"};
  for (int column = 0; column < kColumnCount; ++column) {
    auto* header = new QTableWidgetItem(TranslatedText(*this, headers[column]));
    // Each header is aligned like the cells below it: details to the left, the rest centred.
    header->setTextAlignment(column == kDetailsColumn ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    m_table->setHorizontalHeaderItem(column, header);
  }
  m_table->verticalHeader()->hide();
  m_table->setSelectionMode(QAbstractItemView::NoSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->horizontalHeader()->setHighlightSections(false);
  // Sorting must stay off: the continuation rows of a record are found by their position right
  // below its first row.
  m_table->setSortingEnabled(false);
  m_table->horizontalHeader()->setStretchLastSection(false);
  m_table->setShowGrid(false);
  m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  auto* button_row = new QHBoxLayout;
  auto* save = new QPushButton(TranslatedText(*this, "Save As"));
  auto* print = new QPushButton(TranslatedText(*this, "Print"));
  auto* clear = new QPushButton(TranslatedText(*this, "Clear"));
  auto* close = new QPushButton(TranslatedText(*this, "Close"));
  // CreateControls looks the button up by this name to make it the default of its tab.
  close->setObjectName(u"close"_qs);
  button_row->addStretch();
  for (QPushButton* button : {save, print, clear, close}) button_row->addWidget(button);

  auto* layout = new QVBoxLayout(page);
  layout->addLayout(query_row);
  layout->addWidget(m_table);
  layout->addLayout(button_row);

  // Paging acts on the press, as the buttons repeat no action of their own.
  connect(m_requeryButton, &QPushButton::pressed, this, &CLogViewDlg::ReLoadInfo);
  connect(m_previousButton, &QPushButton::pressed, this, &CLogViewDlg::PageUp);
  connect(m_nextButton, &QPushButton::pressed, this, &CLogViewDlg::PageDown);
  connect(clear, &QPushButton::clicked, this, &CLogViewDlg::ClearLog);
  connect(save, &QPushButton::clicked, this, &CLogViewDlg::SaveLog);
  connect(print, &QPushButton::clicked, this, &CLogViewDlg::PrintLog);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_table, &QTableWidget::itemClicked, this, &CLogViewDlg::OnLogViewItemClick);
  connect(m_table, &QTableWidget::itemActivated, this, &CLogViewDlg::OnLogViewItemClick);
  return page;
}

// The log file is read once, when the tab is built; after that only ClearRegistryLog changes the
// view.
QWidget* CLogViewDlg::CreateRegistryTab() {
  auto* page = new QWidget;
  m_reportView = new QTextEdit;
  m_reportView->setReadOnly(true);
  m_reportView->setAcceptRichText(false);
  m_reportView->setProperty("logViewer", true);
  m_reportView->setPlainText(ReadCleanerLog(GetCleanerLogPath()));
  m_reportView->moveCursor(QTextCursor::End);
  auto* clear = new QPushButton(TranslatedText(*this, "Clear"));
  // Closing is the dialog's way out from this tab too, and Return's.
  auto* close = new QPushButton(TranslatedText(*this, "Close"));
  close->setObjectName(u"close"_qs);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch();
  button_row->addWidget(clear);
  button_row->addWidget(close);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_reportView);
  layout->addLayout(button_row);
  connect(clear, &QPushButton::clicked, this, &CLogViewDlg::ClearRegistryLog);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  return page;
}

// Starts again at the first page, as after a change of the dates. With 1, 0 and 0 in the counters,
// PageUp and PageDown both do nothing if the query fails.
void CLogViewDlg::ReLoadInfo() {
  m_first = 1;
  m_last = 0;
  m_total = 0;
  ReQuery();
  m_table->resizeRowsToContents();
}

// Moves the window one page back. With a page size of 100, a first record of 201 becomes 101 and
// the last becomes 200; the lower bound of 1 covers a start less than a page from the beginning.
void CLogViewDlg::PageUp() {
  if (m_first == 1) return;
  m_last = m_first - 1;
  m_first = std::max(1, m_first - kPageSize);
  ReQuery();
}

// Moves the window on to the record after the last one shown. With a page size of 100 and 250
// records, 101 to 200 is followed by 201 to 250. Nothing happens once the last record is on
// screen.
void CLogViewDlg::PageDown() {
  if (m_last >= m_total) return;
  m_first = m_last + 1;
  m_last = std::min(m_last + kPageSize, m_total);
  ReQuery();
}

// Replaces the table's content with the page that starts at m_first. Positions count from 1 here
// but from 0 in ReadLog, hence the subtraction in the call.
void CLogViewDlg::ReQuery() {
  CWaitCursorGuard wait;
  m_records.clear();
  m_table->setRowCount(0);
  const double from = DateTimeToVariantTime(m_fromEdit->dateTime());
  const double to = DateTimeToVariantTime(m_toEdit->dateTime());
  int total = 0;
  if (!m_agent || FAILED(m_agent->ReadLog(m_records, from, to, m_first - 1, kPageSize, total))) {
    // A failed read may have left some records behind, so the list is emptied again; the table is
    // already empty by then.
    m_records.clear();
    return;
  }
  m_total = total;
  // The last position is counted afresh from the records received, whatever the paging methods
  // expected: from 101 on, 50 records give 150. A record counts even if its message yields no row.
  m_last = m_first - 1;
  for (const CLogRecord& record : m_records) {
    ++m_last;
    AddRecordRows(record);
  }
  m_table->resizeRowsToContents();
  const QString format = TranslatedText(*this, "%1 to %2 of %3 Results");
  // Holds only if no record came back, as m_last then stays one below m_first; the label reads 0
  // to 0 of 0 instead of a reversed range.
  if (m_first > m_last)
    m_resultsLabel->setText(format.arg(0).arg(0).arg(0));
  else
    m_resultsLabel->setText(format.arg(m_first).arg(m_last).arg(m_total));
  FitColumnWidths();
}

// Splits the message at runs of line breaks and adds one row per non-empty line, so "Start", two
// line breaks and "Done" give two rows. A message without any text adds none. Date, source and
// event number appear in the first row only.
void CLogViewDlg::AddRecordRows(const CLogRecord& record) {
  static const QRegularExpression kLineBreaks(QStringLiteral("[\\r\\n]+"));
  const QStringList lines = QString::fromStdU16String(record.Message).split(kLineBreaks, Qt::SkipEmptyParts);
  if (lines.isEmpty()) return;
  const Qt::Alignment centred = Qt::AlignCenter;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  double utc = 0;
  VariantTimeLocalToUtc(record.LogTime, &utc);
  for (int line = 0; line < lines.size(); ++line) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const bool head = line == 0;
    m_table->setItem(row, 0,
                     CellItem(head ? QString::fromStdU16String(UtcVariantTimeToText(utc)) : QString(), centred));
    m_table->setItem(row, 1, CellItem(head ? QString::fromStdU16String(record.Source) : QString(), centred));
    m_table->setItem(row, 2, CellItem(head ? QString::number(record.EventId) : QString(), centred));
    QTableWidgetItem* details = CellItem(lines[line].trimmed(), left);
    m_table->setItem(row, kDetailsColumn, details);
    if (head) {
      // The icon is also the mark of a record that can be unfolded: OnLogViewItemClick ignores a
      // details cell without one, which covers single-line records and continuation rows.
      if (lines.size() > 1) details->setData(Qt::DecorationRole, m_plusIcon);
      // The first line is not counted, so a message of three lines starts as "2;0".
      details->setData(Qt::UserRole, ExpandState(static_cast<int>(lines.size()) - 1, false));
    } else {
      m_table->setRowHidden(row, true);
    }
  }
}

// Sets each column to its widest cell or its title, whichever is wider, plus the margin: 80 and 55
// give 110. Hidden rows are measured too, so unfolding a record needs no new widths. Only ReQuery
// calls this, so resizing the dialog does not refit the columns.
void CLogViewDlg::FitColumnWidths() {
  const QFont dialog_font = font();
  const QRect bounds = rect();
  for (int column = 0; column < kColumnCount; ++column) {
    QStringList texts;
    for (int row = 0; row < m_table->rowCount(); ++row)
      if (const QTableWidgetItem* item = m_table->item(row, column)) texts << item->text();
    const int cells = MeasureWrappedTexts(texts, dialog_font, bounds).width();
    const QTableWidgetItem* header = m_table->horizontalHeaderItem(column);
    const int title = MeasureWrappedText(header ? header->text() : QString(), dialog_font, bounds).width();
    m_table->horizontalHeader()->resizeSection(column, std::max(cells, title) + kColumnMargin);
  }
}

// Toggles the record whose details cell was clicked. With "2;0" in row 4, rows 5 and 6 appear, the
// icon turns to minus and the state becomes "2;1"; the next click reverses all of it.
void CLogViewDlg::OnLogViewItemClick(QTableWidgetItem* item) {
  if (item && item->column() == kDetailsColumn && !item->data(Qt::DecorationRole).isNull()) {
    const QStringList parts = item->data(Qt::UserRole).toString().split(QLatin1Char(';'));
    const int continuation_rows = parts.first().toInt();
    const bool expanded = parts.last().toInt() != 0;
    const int row = item->row();
    item->setData(Qt::DecorationRole, expanded ? m_plusIcon : m_minusIcon);
    // The flag still holds the state before the click, so rows that were unfolded are hidden and
    // hidden ones are shown.
    for (int next = row + 1; next <= row + continuation_rows; ++next) m_table->setRowHidden(next, expanded);
    item->setData(Qt::UserRole, ExpandState(continuation_rows, !expanded));
  }
  // Rows that have just appeared need a height that fits their text.
  m_table->resizeRowsToContents();
}

// No is the default button, so pressing Return by habit clears nothing.
bool CLogViewDlg::AskToClear() {
  return QMessageBox::question(this, TranslatedText(*this, "Clear Log?"),
                               TranslatedText(*this, "Are you sure you wish to clear the log?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CLogViewDlg::WarnLogError() {
  QMessageBox::warning(this, TranslatedText(*this, "Log Error"),
                       TranslatedText(*this, "An error occurred while trying to clear the log"), QMessageBox::Ok);
}

// Asks first, then has the agent clear its log; the dates shown are not passed on. If there is no
// agent or the call fails, the table keeps its rows, since the log may still hold them.
void CLogViewDlg::ClearLog() {
  if (!AskToClear()) return;
  if (!m_agent || FAILED(m_agent->ClearLog())) {
    WarnLogError();
    return;
  }
  while (m_table->rowCount() > 0) m_table->removeRow(0);
}

void CLogViewDlg::ClearRegistryLog() {
  if (!AskToClear()) return;
  // The file is emptied before the view, so after a failure the text stays on screen.
  if (!EmptyCleanerLog(GetCleanerLogPath())) {
    WarnLogError();
    return;
  }
  m_reportView->clear();
}

// Each row starts with two line breaks and each cell ends with a tab, the last one included. The
// column titles are not written, but folded rows are, as visibility is not checked. An empty table
// gives an empty text.
QString CLogViewDlg::LogText() const {
  QString text;
  for (int row = 0; row < m_table->rowCount(); ++row) {
    text += QStringLiteral("\r\n\r\n");
    for (int column = 0; column < kColumnCount; ++column) {
      if (const QTableWidgetItem* item = m_table->item(row, column)) text += item->text();
      text += QLatin1Char('\t');
    }
  }
  return text;
}

// The case of an existing extension does not matter: "a.LOG" stays as it is, while "a.txt" becomes
// "a.txt.log".
QString CLogViewDlg::WithLogExtension(const QString& name) {
  return name.endsWith(QStringLiteral(".log"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".log");
}

bool CLogViewDlg::SaveLogTo(const QString& path) const {
  QFile file(path);
  // An existing file loses its old content as soon as it is opened.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // UTF-8 with a byte-order mark: an 8-bit code page would lose the
  // characters of any other script, and the mark tells readers the coding.
  QByteArray bytes("\xEF\xBB\xBF");
  bytes += LogText().toUtf8();
  // Taking fewer bytes than offered counts as a failure, which SaveLog reports to the user.
  return file.write(bytes) == bytes.size();
}

void CLogViewDlg::SaveLog() {
  // The machine's documents, never the host account's.
  const QString start = MachineDocumentsFolder();
  const QString filter = TranslatedText(*this, "Text Files (*.log)");
  QString selected = filter;
  const QString chosen =
      CMachineFileDialog::GetSaveFileName(this, TranslatedText(*this, "Save as..."), start, filter, &selected);
  // An empty name means the dialog was cancelled, which needs no message.
  if (chosen.isEmpty()) return;
  if (!SaveLogTo(WithLogExtension(chosen)))
    QMessageBox::warning(this, TranslatedText(*this, "File Error"),
                         TranslatedText(*this, "An error occured saving the log file."), QMessageBox::Ok);
}

// Covers the rows now in the table, which is the current page of results and not the whole date
// range.
QString CLogViewDlg::PrintHtml() const {
  return QStringLiteral("<html><head></head><body><p><b>") + TranslatedText(*this, "LogView").toHtmlEscaped() +
         QStringLiteral("</b>") + QString::fromStdU16String(TableWidgetToHtml(*m_table)) +
         QStringLiteral("</p></body></html>");
}

void CLogViewDlg::PrintTo(QPrinter& printer) const {
  CSelfContainedDocument document;
  document.setHtml(PrintHtml());
  document.print(&printer);
}

void CLogViewDlg::PrintLog() {
  QPrinter printer(QPrinter::HighResolution);
  // A new QPrinter takes the system's default printer; an empty name means there is none, so the
  // print dialog is not opened.
  if (printer.printerName().isEmpty()) {
    QMessageBox::warning(this, TranslatedText(*this, "Printer Error"),
                         TranslatedText(*this, "There is no printer currently available."), QMessageBox::Ok);
    return;
  }
  QPrintDialog dialog(&printer, this);
  FitDialogToPolishedContents(&dialog);
  // The dialog writes the user's choices into the printer object, which PrintTo then uses;
  // cancelling prints nothing.
  if (dialog.exec() == QDialog::Accepted) PrintTo(printer);
}
