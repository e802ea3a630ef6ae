/*
 * Turns the report that Build assembles into finished documents, a UTF-16 file or a printed page.
 * A section collects its rows in a CReportTableBuilder, which tracks the column widths, and
 * RenderSection draws the same rows once as box-drawing text and once as an HTML fragment.
 * SavedDocument and PrintDocument each run Build again and wrap its HTML in a page frame;
 * WriteToFile and PrintTo send the result out, and SaveToFile and Print put the dialogs in front.
 * The size and percentage helpers use members that Build sets, so they give real figures only
 * after it has run.
 */
#include "gui/pages/drive/StatisticsReport.h"

#include <QDir>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStringEncoder>
#include <QTextEdit>

#include "common/translation/FormatArg.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/PolishedDialog.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/Win32Error.h"

namespace {

// The frame of both documents; %1 the title, %2 the cell padding.
constexpr const char* kSavedPage =
    "<html>\r\n<title>%1</title>\r\n<head>\r\n<style type=\"text/css\">\r\n"
    "  td { padding-left: %2; padding-right: %2 }\r\n  th { padding-left: %2; padding-right: %2 }\r\n"
    "</style>\r\n</head>\r\n<body>\r\n";
// The picture's path starts with ":/", Qt's resource system, so this frame suits only a view
// inside the program and not a saved file.
constexpr const char* kPrintedPage =
    "<html>\r\n<title>%1</title>\r\n<head>\r\n<style type=\"text/css\">\r\n"
    "  td { padding-left: %2; padding-right: %2 }\r\n  th { padding-left: %2; padding-right: %2 }\r\n"
    "</style>\r\n</head>\r\n<body bgcolor=\"white\">\r\n<img src=\":/images/log_header.png\">\r\n";
constexpr const char* kPageEnd = "\r\n</body>\r\n</html>";
constexpr const char* kCellPadding = "8px";

// Nothing is escaped here: a caller that builds HTML from outside text has to escape the value
// first, as HtmlTable does with its title.
QString Arg(const QString& format, const QString& value) {
  return WStringToQString(FormatArg(format.toStdU16String(), value.toStdU16String()));
}

// The characters of one kind of text-table line.
struct LineGlyphs {
  // firstJoint takes the place of joint between the first and second column when the first column
  // holds headers.
  char16_t left, joint, firstJoint, fill, right;
};
constexpr LineGlyphs kTopBorder{u'\u2554', u'\u2564', u'\u2566', u'\u2550', u'\u2557'};
// Here the fill is a blank that pads short cells; in the four border lines the fill is the
// horizontal rule itself.
constexpr LineGlyphs kCellRow{u'\u2551', u'\u2502', u'\u2551', u' ', u'\u2551'};
constexpr LineGlyphs kUnderHeading{u'\u2560', u'\u256A', u'\u256C', u'\u2550', u'\u2563'};
constexpr LineGlyphs kBetweenRows{u'\u255F', u'\u253C', u'\u256B', u'\u2500', u'\u2562'};
constexpr LineGlyphs kBottomBorder{u'\u255A', u'\u2567', u'\u2569', u'\u2550', u'\u255D'};

}  // namespace

// The first row fixes the number of columns and later rows only widen them: a heading of 4
// characters above a cell of 8 gives a width of 8.
void CReportTableBuilder::AddRow(ReportRow row) {
  if (m_table.empty()) {
    for (const QString& cell : row) m_widths.push_back(static_cast<std::int32_t>(cell.size()));
  } else {
    // A shorter row gains empty cells and a longer one loses its surplus, so that the index below
    // stays valid for m_widths and the table stays rectangular.
    row.resize(m_widths.size());
    for (size_t i = 0; i < row.size(); ++i)
      m_widths[i] = std::max(m_widths[i], static_cast<std::int32_t>(row[i].size()));
  }
  m_table.push_back(std::move(row));
}

CStatisticsReport::CStatisticsReport(const CModelDefrager& defrager, const CSkin& skin)
    : CTranslatable(kProgramTranslationContext), m_defrager(defrager), m_skin(skin) {}

QString CStatisticsReport::Tr(const char* source) const { return WStringToQString(TranslateString(*this, source)); }

QString CStatisticsReport::HtmlTableRow(const ReportRow& row, int style) const {
  QString html = QStringLiteral("<tr>");
  // A cell is a header if its row is a heading row, or if it comes first and the style marks the
  // first column.
  for (size_t i = 0; i < row.size(); ++i) {
    // Names come from the drive (files, types, computer): never markup.
    const bool header = (style & HeaderRow) || (i == 0 && (style & HeaderColumn));
    html += header ? QStringLiteral("<th>") : QStringLiteral("<td>");
    html += row[i].toHtmlEscaped();
    html += header ? QStringLiteral("</th>") : QStringLiteral("</td>");
  }
  html += QStringLiteral("</tr>\r\n");
  return html;
}

QString CStatisticsReport::HtmlTable(const QString& title, const ReportTable& table, int style) const {
  if (table.empty()) return {};
  QString html = QStringLiteral("<br><br>");
  if (!title.isEmpty()) html += Arg(Tr("<h3>%1</h3>\r\n"), title.toHtmlEscaped());
  html += QStringLiteral("<table border=\"1px\">\r\n");
  html += HtmlTableRow(table.front(), style);
  // The mask drops HeaderRow, so only the first row can be a heading row, while first-column
  // headers carry on through the whole table.
  for (size_t i = 1; i < table.size(); ++i) html += HtmlTableRow(table[i], style & HeaderColumn);
  html += QStringLiteral("</table>\r\n");
  return html;
}

// Draws one line, border or cells, padding each cell to its column width with `fill` and setting
// `pad` on both sides. Widths {4, 2} with the cells "Size" and "5" give "║ Size │ 5  ║". A null
// firstJoint means that the first column is not set apart.
QString CStatisticsReport::TextTableLine(QChar left, QChar joint, QChar fill, QChar right, QChar pad,
                                         const ReportColumnWidths& widths, const ReportRow& cells, QChar firstJoint) {
  QString line = left;
  for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    if (i >= 1) line += (i == 1 && !firstJoint.isNull()) ? firstJoint : joint;
    line += pad;
    // leftJustified does not cut longer text; the columns line up because the builder's widths are
    // never below the longest cell.
    line += cells[i].leftJustified(widths[i], fill);
    line += pad;
  }
  line += right;
  line += QStringLiteral("\r\n");
  return line;
}

QString CStatisticsReport::TextTable(const QString& title, const ReportTable& table, const ReportColumnWidths& widths,
                                     int style) const {
  // Headings without a data row give no text at all, not even the title.
  if (table.empty() || ((style & HeaderRow) && table.size() < 2)) return {};
  // Borders are drawn as a row of empty cells: each is filled to its full column width with the
  // rule character, so the joints fall exactly under those of the cell rows.
  const ReportRow blank(table.front().size());
  const bool headerColumn = style & HeaderColumn;
  auto border = [&](const LineGlyphs& g) {
    return TextTableLine(QChar(g.left), QChar(g.joint), QChar(g.fill), QChar(g.right), QChar(g.fill), widths, blank,
                         headerColumn ? QChar(g.firstJoint) : QChar());
  };
  auto row = [&](const ReportRow& cells) {
    const LineGlyphs& g = kCellRow;
    return TextTableLine(QChar(g.left), QChar(g.joint), QChar(g.fill), QChar(g.right), QChar(g.fill), widths, cells,
                         headerColumn ? QChar(g.firstJoint) : QChar());
  };
  QString text = QStringLiteral("\r\n\r\n");
  if (!title.isEmpty()) text += title + QStringLiteral("\r\n\r\n");
  text += border(kTopBorder);
  text += row(table.front());
  text += border((style & HeaderRow) ? kUnderHeading : kBetweenRows);
  for (size_t i = 1; i < table.size(); ++i) {
    // The line below the first row is already drawn, so separators start before the third row.
    // Three rows with headings come out as top, headings, double rule, row, single rule, row,
    // bottom.
    if (i >= 2) text += border(kBetweenRows);
    text += row(table[i]);
  }
  text += border(kBottomBorder);
  return text;
}

// An empty section adds nothing to either form, which is how a section without data drops out of
// the report.
void CStatisticsReport::AppendSection(ReportSection& target, const ReportSection& section) {
  target.Text += section.Text;
  target.Html += section.Html;
}

ReportSection CStatisticsReport::RenderSection(const QString& title, const CReportTableBuilder& table,
                                               int style) const {
  return {TextTable(title, table.Table(), table.Widths(), style), HtmlTable(title, table.Table(), style)};
}

// The product is formed in double, so the byte size of a large drive does not overflow an integer.
QString CStatisticsReport::ClustersSizeText(double clusters) const {
  return FormatByteSize(clusters * BytesPerCluster);
}

QString CStatisticsReport::PercentOfDriveText(double clusters) const {
  // A drive that reports no clusters has no share to show.
  if (ClustersPerPercent == 0) return Tr("N/A");
  // ClustersPerPercent is a hundredth of the drive: with 1,000,000 clusters it is 10,000, and
  // 25,000 clusters read "2.500%". QString::number uses a decimal point whatever the locale.
  return QString::number(clusters / ClustersPerPercent, 'f', 3) + QLatin1Char('%');
}

// The comparison comes first because the operands are unsigned: 5 and 3 give 2, but 3 and 5 give 0
// instead of wrapping to 4294967294.
std::uint32_t CStatisticsReport::ExcessCount(std::uint32_t a, std::uint32_t b) { return b < a ? a - b : 0; }

// PrintDocument finds rating cells by these words, so a changed word or translation must be
// changed in kRatingCells too, or the printed cell stays without its picture.
QString CStatisticsReport::RatingText(std::int32_t rating) const {
  switch (rating) {
    case 1:
      return Tr("Excellent");
    case 2:
      return Tr("Good");
    case 3:
      return Tr("Poor");
    default:
      return Tr("Error: Unknown status");
  }
}

QString CStatisticsReport::SavedDocument(const QString& fileName) {
  const ReportSection report = Build();
  const bool html = fileName.endsWith(Tr(".html")) || fileName.endsWith(Tr(".htm"));
  if (!html) return report.Text;
  QString page = Arg(Tr(kSavedPage), QStringLiteral("Calvorix  Statistics"));
  page = Arg(page, QString::fromLatin1(kCellPadding));
  // The report is joined on only after both placeholders are filled, so a "%1" inside a file name
  // is never taken for one.
  return page + report.Html + QString::fromLatin1(kPageEnd);
}

bool CStatisticsReport::WriteToFile(const QString& fileName) {
  const QString document = SavedDocument(fileName);
  // Written beside the target and renamed over it once complete, so that a
  // failure never leaves a cut-off report in place of the old file.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QStringEncoder encoder(QStringConverter::Utf16LE);
  // The encoder writes no byte order mark unless asked to, so the two bytes are put in front by
  // hand.
  const QByteArray bytes = QByteArray("\xFF\xFE", 2) + QByteArray(encoder.encode(document));
  // A short write counts as failure, and cancelling keeps the incomplete data from replacing the
  // target.
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  // Errors that show up only when the data is flushed or the file renamed are reported by this
  // result.
  return file.commit();
}

void CStatisticsReport::SaveToFile() {
  // The dialog opens in the machine's documents folder, the place Windows'
  // dialog starts from: the host's working folder is no place of the
  // machine.
  const QString html = Tr("HTML Format (*.htm *.html)");
  CMachineFileDialog dialog(nullptr, CMachineFileDialog::EKind::Save, Tr("Save Statistics To File"),
                            MachineDocumentsFolder(), html + QStringLiteral(";;") + Tr("Text Format (*.txt *.log)"));
  // A plain name becomes the page's usual ".html", which the report writes as HTML.
  dialog.SetFilterExtension(html, QStringLiteral("html"));
  if (dialog.exec() != QDialog::Accepted) return;
  // The host path is the one written to; the machine path is the one named to the user if that
  // fails.
  const QString fileName = dialog.ChosenHostPath();
  const QString machine = dialog.ChosenMachinePath();
  if (fileName.isEmpty()) return;
  if (!WriteToFile(fileName))
    QMessageBox::warning(nullptr, Tr("Calvorix"), Arg(Tr("The statistics could not be saved to %1."), machine),
                         QMessageBox::Ok);
}

QString CStatisticsReport::PrintDocument() {
  const ReportSection report = Build();
  QString page = Arg(Tr(kPrintedPage), QStringLiteral("Calvorix Statistics"));
  page = Arg(page, QString::fromLatin1(kCellPadding));
  page += report.Html + QString::fromLatin1(kPageEnd);

  const QString padding = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
  // The cell texts were escaped when the rows were built, so these replacements meet only real
  // tags and never a file name that contains "<td>".
  page.replace(QStringLiteral("<td>"), QStringLiteral("<td valign=\"middle\">") + padding);
  page.replace(QStringLiteral("</td>"), padding + QStringLiteral("</td>"));
  page.replace(QStringLiteral("<th>"), QStringLiteral("<th>") + padding);
  page.replace(QStringLiteral("</th>"), padding + QStringLiteral("</th>"));

  static constexpr struct {
    const char* cell;
    const char* replacement;
  } kRatingCells[] = {
      {"<td valign=\"middle\">&nbsp;&nbsp;&nbsp;&nbsp;Excellent&nbsp;&nbsp;&nbsp;&nbsp;</td>",
       "<td><table><tr><td><img src=\":/images/%1/status_excellent_16.png\"></td>"
       "<td>&nbsp;&nbsp;&nbsp;Excellent</td></tr></table></td>"},
      {"<td valign=\"middle\">&nbsp;&nbsp;&nbsp;&nbsp;Good&nbsp;&nbsp;&nbsp;&nbsp;</td>",
       "<td><table><tr><td><img src=\":/images/%1/status_good_16.png\"></td>"
       "<td>&nbsp;&nbsp;&nbsp;Good     </td></tr></table></td>"},
      {"<td valign=\"middle\">&nbsp;&nbsp;&nbsp;&nbsp;Poor&nbsp;&nbsp;&nbsp;&nbsp;</td>",
       "<td><table><tr><td><img src=\":/images/%1/status_poor_16.png\"></td>"
       "<td>&nbsp;&nbsp;&nbsp;Poor     </td></tr></table></td>"},
  };
  // This has to follow the padding step, because the search texts include the padding and the
  // valign attribute it adds. It also leaves the nested cells put in here unpadded. "Error:
  // Unknown status" has no entry and stays plain text.
  for (const auto& rating : kRatingCells)
    page.replace(Tr(rating.cell), Arg(Tr(rating.replacement), m_skin.FolderName()));
  return page;
}

void CStatisticsReport::PrintTo(QPrinter& printer) {
  QTextEdit view;
  // Table columns are laid out no narrower than their longest word; the
  // editor's default would break words anywhere to make them narrower.
  view.setWordWrapMode(QTextOption::WordWrap);
  view.setHtml(PrintDocument());
  // Setting the page size paginates the document to the printable area; print then puts out those
  // pages as they are instead of laying them out with margins of its own.
  view.document()->setPageSize(printer.pageRect(QPrinter::DevicePixel).size());
  view.print(&printer);
}

void CStatisticsReport::Print() {
  QPrinter printer(QPrinter::ScreenResolution);
  // Without a printer the machine still prints to a document file (as
  // Windows' document writers do): only when neither exists is there
  // nothing to print on. The file is offered in the machine's documents.
  const bool toFile = printer.printerName().isEmpty();
  if (toFile && printer.outputFormat() != QPrinter::PdfFormat) {
    QMessageBox::warning(nullptr, Tr("Calvorix"), Tr("There is no installed printer"), QMessageBox::Ok);
    return;
  }
  if (toFile) {
    const QString folder = MachineDocumentsFolder();
    // If no documents folder is known, no output file name is set here.
    if (!folder.isEmpty()) printer.setOutputFileName(folder + QStringLiteral("/Statistics.pdf"));
  }
  QPrintDialog dialog(&printer);
  FitDialogToPolishedContents(&dialog);
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog worked on this same printer object, so PrintTo reads the page size the user has
  // just chosen.
  PrintTo(printer);
}

void ErrorCodeText(std::int32_t code, std::u16string* text) {
  // Only the code is read: an error object the thread may hold belongs to
  // some other call.
  if (FormatWin32Error(static_cast<DWORD>(code), *text)) return;
  // A Win32 error wrapped in an HRESULT keeps its code in the low 16 bits: 0x80070005 gives 5,
  // access denied.
  FormatWin32Error(static_cast<DWORD>(code) & 0xFFFF, *text);
}

QString FormatArgFloat(const QString& format, float value) {
  return WStringToQString(FormatArgReal(format.toStdU16String(), static_cast<double>(value), -1, u' ', 10, 6));
}
