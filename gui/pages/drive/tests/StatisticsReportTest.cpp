// The statistics report's frame: the two table forms, the value texts and
// the error text, checked on small hand-made tables.
#include <QTest>

#include "gui/core/ModelDefrager.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/pages/drive/StatisticsReport.h"
#include "gui/testsupport/TestMain.h"

namespace {

// A text that ends in a line break splits into one empty piece too many; dropping it makes the
// count equal the lines written, so "a\r\nb\r\n" gives 2. Just one piece is dropped, so a surplus
// blank line at the end would still be counted.
QStringList ReportLines(const QString& text) {
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

QString Repeat(QChar c, int n) { return QString(n, c); }

// Goes through the same builder calls as a real table, so the widths the tests read are worked out
// by the builder and not written by hand.
CReportTableBuilder Table(std::initializer_list<ReportRow> rows) {
  CReportTableBuilder builder;
  for (const ReportRow& row : rows) builder.AddRow(row);
  return builder;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, so every test makes its own report and can
// change that report's fields without touching the others.
class StatisticsReportTest : public QObject {
  Q_OBJECT

 private slots:
  // Checks the four combinations of the two header flags on one 3-row, 2-column table, whose last
  // cell is empty on purpose.
  void theTextTableDrawsItsBordersPerStyle() {
    CStatisticsReport report(m_model, GetSkinColors());
    // The widths are the longest cells, header included: 13 and 7.
    const CReportTableBuilder table = Table({{QStringLiteral("Computer Name"), QStringLiteral("abc")},
                                             {QStringLiteral("OS"), QStringLiteral("Seven 1")},
                                             {QStringLiteral("X"), QString()}});
    QCOMPARE(table.Widths(), (ReportColumnWidths{13, 7}));
    // A border line over the widths 13 and 7: left, 15 fills, joint, 9 fills, right.
    auto border = [](char16_t left, char16_t joint, char16_t fill, char16_t right) {
      // The fills are the column width plus the blank on either side of the cell: 13 + 2 = 15 and
      // 7 + 2 = 9. With the two edges and the joint a line is 1 + 15 + 1 + 9 + 1 = 27 characters.
      return QString(QChar(left)) + Repeat(QChar(fill), 15) + QChar(joint) + Repeat(QChar(fill), 9) + QChar(right);
    };
    // The two flags act independently. HeaderColumn doubles the vertical line after the first
    // column, which changes every joint; HeaderRow doubles the horizontal line under the first
    // row, which changes "under" alone. The outer frame is double in all four cases, and "between"
    // stays a single line even when both flags are set.
    const struct {
      int style;
      QString top, first, under, between, bottom;
    } cases[] = {
        {HeaderColumn, border(u'\u2554', u'\u2566', u'\u2550', u'\u2557'),
         QStringLiteral("║ Computer Name ║ abc     ║"), border(u'\u255F', u'\u256B', u'\u2500', u'\u2562'),
         border(u'\u255F', u'\u256B', u'\u2500', u'\u2562'), border(u'\u255A', u'\u2569', u'\u2550', u'\u255D')},
        {HeaderRow, border(u'\u2554', u'\u2564', u'\u2550', u'\u2557'), QStringLiteral("║ Computer Name │ abc     ║"),
         border(u'\u2560', u'\u256A', u'\u2550', u'\u2563'), border(u'\u255F', u'\u253C', u'\u2500', u'\u2562'),
         border(u'\u255A', u'\u2567', u'\u2550', u'\u255D')},
        {0, border(u'\u2554', u'\u2564', u'\u2550', u'\u2557'), QStringLiteral("║ Computer Name │ abc     ║"),
         border(u'\u255F', u'\u253C', u'\u2500', u'\u2562'), border(u'\u255F', u'\u253C', u'\u2500', u'\u2562'),
         border(u'\u255A', u'\u2567', u'\u2550', u'\u255D')},
        {HeaderColumn | HeaderRow, border(u'\u2554', u'\u2566', u'\u2550', u'\u2557'),
         QStringLiteral("║ Computer Name ║ abc     ║"), border(u'\u2560', u'\u256C', u'\u2550', u'\u2563'),
         border(u'\u255F', u'\u256B', u'\u2500', u'\u2562'), border(u'\u255A', u'\u2569', u'\u2550', u'\u255D')},
    };
    for (const auto& c : cases) {
      const QString text = report.TextTable(QStringLiteral("Title"), table.Table(), table.Widths(), c.style);
      QVERIFY(text.startsWith(QStringLiteral("\r\n\r\nTitle\r\n\r\n")));
      QVERIFY(text.endsWith(QStringLiteral("\r\n")));
      // 13 is the length of the lead-in checked above: two line breaks (4), "Title" (5) and two
      // more line breaks (4). Another title needs another offset.
      const QStringList lines = ReportLines(text.mid(13));
      // top, row, under, row, between, row, bottom
      QCOMPARE(lines.size(), 7);
      QCOMPARE(lines[0], c.top);
      QCOMPARE(lines[1], c.first);
      QCOMPARE(lines[2], c.under);
      QCOMPARE(lines[4], c.between);
      QCOMPARE(lines[6], c.bottom);
      // The expected row follows the case's style, since the divider between the cells is double
      // only with HeaderColumn.
      const QString empty_row = (c.style & HeaderColumn) ? QStringLiteral("║ X             ║         ║")
                                                         : QStringLiteral("║ X             │         ║");
      QCOMPARE(lines[5], empty_row);  // an empty cell keeps its full width
      // Covers the second row as well, lines[3], whose text is not compared above.
      for (const QString& line : lines) QCOMPARE(line.size(), 27);
    }
    // Without a title the table follows the separator directly.
    QVERIFY(report.TextTable(QString(), table.Table(), table.Widths(), HeaderColumn)
                .startsWith(QStringLiteral("\r\n\r\n╔")));
  }

  void aHeadingWithoutDataShowsInHtmlOnly() {
    CStatisticsReport report(m_model, GetSkinColors());
    const CReportTableBuilder heading = Table({{QStringLiteral("File Type"), QStringLiteral("Size")}});
    // With HeaderRow the single row is a heading over nothing, so the text form drops the title
    // too. QCOMPARE treats a null and an empty QString as equal, so either result passes.
    QCOMPARE(report.TextTable(QStringLiteral("File Types"), heading.Table(), heading.Widths(), HeaderRow), QString());
    QCOMPARE(report.HtmlTable(QStringLiteral("File Types"), heading.Table(), HeaderRow),
             QStringLiteral("<br><br><h3>File Types</h3>\r\n<table border=\"1px\">\r\n"
                            "<tr><th>File Type</th><th>Size</th></tr>\r\n</table>\r\n"));
    // The same single row without HeaderRow is a table in both forms.
    QVERIFY(!report.TextTable(QString(), heading.Table(), heading.Widths(), HeaderColumn).isEmpty());
    // No rows at all gives nothing in both forms: a title alone never produces output, not even in
    // HTML.
    QCOMPARE(report.TextTable(QStringLiteral("T"), {}, {}, 0), QString());
    QCOMPARE(report.HtmlTable(QStringLiteral("T"), {}, HeaderRow), QString());
  }

  void htmlCellsAreEscapedAndStyled() {
    CStatisticsReport report(m_model, GetSkinColors());
    const CReportTableBuilder table = Table(
        {{QStringLiteral("Name"), QStringLiteral("Size")}, {QStringLiteral("a<b>&'c\".txt"), QStringLiteral("1 b")}});
    // The title is escaped like the cells. The apostrophe stays as it is while the double quote
    // becomes an entity.
    QCOMPARE(report.HtmlTable(QStringLiteral("<i>x</i>"), table.Table(), HeaderRow),
             QStringLiteral("<br><br><h3>&lt;i&gt;x&lt;/i&gt;</h3>\r\n<table border=\"1px\">\r\n"
                            "<tr><th>Name</th><th>Size</th></tr>\r\n"
                            "<tr><td>a&lt;b&gt;&amp;'c&quot;.txt</td><td>1 b</td></tr>\r\n</table>\r\n"));
    // HeaderColumn turns the first cell of every row into a th, the first row included, and an
    // empty title leaves out the h3 element altogether.
    QCOMPARE(report.HtmlTable(QString(), table.Table(), HeaderColumn),
             QStringLiteral("<br><br><table border=\"1px\">\r\n"
                            "<tr><th>Name</th><td>Size</td></tr>\r\n"
                            "<tr><th>a&lt;b&gt;&amp;'c&quot;.txt</th><td>1 b</td></tr>\r\n</table>\r\n"));
    QCOMPARE(report.HtmlTableRow({QStringLiteral("a"), QStringLiteral("b")}, 0),
             QStringLiteral("<tr><td>a</td><td>b</td></tr>\r\n"));
  }

  void valueTexts() {
    const struct {
      double bytes;
      // An amount of exactly 1024 stays in the smaller unit up to "1024 MB", whereas exactly 1024
      // GB already reads "1 TB". Decimals stop at two and trailing zeros go: 1.005 has no exact
      // double and lies just below, so it rounds to 1.00 and shows as "1 GB".
      const char* text;
    } sizes[] = {{0, "0 b"},
                 {1024, "1024 b"},
                 {1536, "1.5 KB"},
                 {1048576, "1024 KB"},
                 {1048576 * 2.0, "2 MB"},
                 {1073741824.0, "1024 MB"},
                 {1073741824.0 * 1.5, "1.5 GB"},
                 {1099511627776.0, "1 TB"},
                 {730.25 * 1048576, "730.25 MB"},
                 {1.005 * 1024 * 1024 * 1024, "1 GB"}};
    for (const auto& size : sizes) QCOMPARE(FormatByteSize(size.bytes), QString::fromLatin1(size.text));

    CStatisticsReport report(m_model, GetSkinColors());
    report.BytesPerCluster = 512;
    report.ClustersPerPercent = 1000;
    // 3 clusters of 512 bytes are 1536 bytes, which the size format shows as 1.5 KB.
    QCOMPARE(report.ClustersSizeText(3), QStringLiteral("1.5 KB"));
    // The count is divided by ClustersPerPercent: 25000 / 1000 = 25. Three decimals are kept here
    // even when they are zeros, unlike in the size texts.
    QCOMPARE(report.PercentOfDriveText(25000), QStringLiteral("25.000%"));
    QCOMPARE(report.PercentOfDriveText(12345), QStringLiteral("12.345%"));
    report.ClustersPerPercent = 0;  // a drive without clusters
    QCOMPARE(report.PercentOfDriveText(10), QStringLiteral("N/A"));

    QCOMPARE(CStatisticsReport::ExcessCount(5, 1), 4u);
    QCOMPARE(CStatisticsReport::ExcessCount(1, 1), 0u);
    // The result stops at 0; a plain unsigned 0 - 1 would wrap to 4294967295. The next check shows
    // that the largest 32-bit count passes through unchanged.
    QCOMPARE(CStatisticsReport::ExcessCount(0, 1), 0u);
    QCOMPARE(CStatisticsReport::ExcessCount(0xFFFFFFFFu, 0), 0xFFFFFFFFu);

    // The index is the rating code. Codes 1 to 3 have a rating; 0, 4 and the -1 below fall outside
    // and get the error text.
    const char* ratings[] = {"Error: Unknown status", "Excellent", "Good", "Poor", "Error: Unknown status"};
    for (int code = 0; code <= 4; ++code) QCOMPARE(report.RatingText(code), QString::fromLatin1(ratings[code]));
    QCOMPARE(report.RatingText(-1), QStringLiteral("Error: Unknown status"));

    const struct {
      float value;
      const char* text;
    } floats[] = {{87.5f, "87.5%"}, {3.0f, "3%"}, {12.5f, "12.5%"}, {0.0f, "0%"}, {-2.25f, "-2.25%"}};
    // The values are all exact in binary, so the expected texts depend on no rounding, just on the
    // dropped zeros and the kept sign.
    for (const auto& f : floats) QCOMPARE(FormatArgFloat(QStringLiteral("%1%"), f.value), QString::fromLatin1(f.text));
  }

  void anErrorCodeIsWrittenFromTheCodeAlone() {
    std::u16string access, wrapped, unknown;
    ErrorCodeText(5, &access);
    QCOMPARE(QString::fromStdU16String(access), QStringLiteral("Access is denied."));
    ErrorCodeText(static_cast<std::int32_t>(0x80070005u), &wrapped);  // the low 16 bits name it
    QCOMPARE(wrapped, access);
    // The low 16 bits, 0xFFF1, are 65521 in decimal. The text for an unknown code shows that part
    // as an unsigned number, not the whole negative value.
    ErrorCodeText(static_cast<std::int32_t>(0x8765FFF1u), &unknown);
    QCOMPARE(QString::fromStdU16String(unknown), QStringLiteral("Unknown error: 65521"));
  }

 private:
  // Shared by the reports of all tests; none of them fills it, so the expected texts rest on the
  // tables and fields set in each test.
  CModelDefrager m_model;
};

CALVORIX_GUI_TEST_MAIN(StatisticsReportTest)
#include "StatisticsReportTest.moc"
