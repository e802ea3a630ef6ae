// The trace eraser's advice table: rows and their order, user names from
// SIDs, cookie domains, counters, the erase request, and the cookie white
// list kept by the real trace eraser of a test machine.
#include <QSignalSpy>
#include <QTest>

#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/core/AdviceTableModels.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Fills a CBrowserAdviceModel with hand-built advice and checks it as a table, as the source of an
// erase request and as the editor of a cookie white list. TwoUsers supplies the common advice, and
// two tests swap other cookie lists into its second user. Rows come out user by user, cookies
// before counts, and the tests address them by row number, so a change to the advice shifts the
// numbers used further down. Check states set through setData feed the counters, BuildEraseRequest
// and SaveCookieWhitelist; a saved list comes back through the next Fill.
constexpr char16_t kSystemSid[] = u"S-1-5-18";
constexpr char16_t kUnknownSid[] = u"S-1-5-21-1111-2222-3333-1001";

// The middle field stays empty. The source is the field read back as third; the domain column text
// is cut from it.
BrowserCookie Cookie(std::u16string name, std::u16string source) { return {std::move(name), u"", std::move(source)}; }

// Two users: an account nobody can name (IE and Firefox cookies, cache and
// history counts) and the system account (computer traces only). Total
// 150 traces: 2 cookies + 100 + 18 + 30.
CAllUsersBrowserAdvice TwoUsers() {
  CAllUsersBrowserAdvice advice;
  advice.cleaningMethod = 31;
  advice.browsers = 15;
  // Not zero, so that the request test can tell a field set to 0 from one copied out of the
  // advice.
  advice.internetExplorerItems = 1;
  UserBrowserAdvice unknown;
  unknown.user = kUnknownSid;
  // Kind, browser and count lead an entry: {4, 2, 18, 0} becomes the row of 18 History items for
  // Firefox.
  unknown.itemCounts = {{1, 1, 100, 0}, {4, 2, 18, 0}};
  // The two sources differ in form: the first has a prefix, a user and a slash to strip, the
  // second is already a bare domain.
  unknown.cookieLists = {{1, 0, {Cookie(u"bob@example.com", u"cookie:bob@example.com/")}},
                         {2, 0, {Cookie(u"sid%2", u".shop.example")}}};
  UserBrowserAdvice system;
  system.user = kSystemSid;
  // A computer kind carries browser 0, which the table shows as an empty browser column.
  system.itemCounts = {{8, 0, 30, 0}};
  // The unknown user's SID sorts after the system's: the request reorders.
  advice.users = {unknown, system};
  return advice;
}

QString Text(const CBrowserAdviceModel& model, int row, int column = 0) {
  return model.data(model.index(row, column)).toString();
}

int Check(const CBrowserAdviceModel& model, int row) {
  return model.data(model.index(row, 0), Qt::CheckStateRole).toInt();
}

}  // namespace

// Qt Test runs the private slots as test functions. Each builds its own models, so none depends on
// rows another one left checked.
class BrowserAdviceModelTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsFollowTheAdvice() {
    CBrowserAdviceModel model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Fill(TwoUsers());
    // One Fill must give one reset, however many rows it adds.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.columnCount(), 3);
    const QStringList expected[] = {
        {"cookie found name:  bob@example.com domain: example.com", "Internet Explorer",
         QString::fromUtf16(kUnknownSid)},
        {"cookie found name:  sid%2 domain: .shop.example", "Firefox", QString::fromUtf16(kUnknownSid)},
        {" 100 Cache items Found ", "Internet Explorer", QString::fromUtf16(kUnknownSid)},
        {" 18 History items Found ", "Firefox", QString::fromUtf16(kUnknownSid)},
        {" 30 Computer History items Found ", "", "NT AUTHORITY\\SYSTEM"},
    };
    QCOMPARE(model.rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 3; ++column) QCOMPARE(Text(model, row, column), expected[row][column]);
      QCOMPARE(Check(model, row), int(Qt::Checked));
      // Only the first column carries the check box, though every column of a row shows text.
      QVERIFY(model.flags(model.index(row, 0)) & Qt::ItemIsUserCheckable);
      QVERIFY(!(model.flags(model.index(row, 1)) & Qt::ItemIsUserCheckable));
    }
    QVERIFY(!model.data(model.index(0, 1), Qt::CheckStateRole).isValid());
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Traces"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("User"));

    int total = 0, selected = 0;
    model.CountTraces(total, selected);
    QCOMPARE(total, 150);
    QCOMPARE(selected, 150);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The change is made through column 2: a check state applies to the whole row, whichever
    // column the index names.
    QVERIFY(model.setData(model.index(4, 2), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!model.setData(model.index(4, 0), int(Qt::Checked), Qt::DisplayRole));
    // Row 5 is one past the end. Neither refused call may emit dataChanged, so the spy still
    // counts 1 below.
    QVERIFY(!model.setData(model.index(5, 0), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(changed.count(), 1);
    model.CountTraces(total, selected);
    QCOMPARE(total, 150);
    // Row 4 alone was unchecked and it counts for 30 traces: 150 - 30 = 120. The total ignores
    // check states.
    QCOMPARE(selected, 120);

    // Fill replaces the rows rather than adding to them, so empty advice leaves an empty table.
    model.Fill(CAllUsersBrowserAdvice());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(reset.count(), 2);
  }

  // The prefix matches in any case, and the user goes with its at sign. With nothing after the at
  // sign, as in cookie:bob@, only the prefix is cut and bob@ remains.
  void cookieDomains() {
    const struct {
      std::u16string source;
      std::u16string domain;
    } cases[] = {
        {u"cookie:bob@example.com/", u"example.com"}, {u"COOKIE:bob@example.com/", u"example.com"},
        {u"Cookie:example.com/", u"example.com"},     {u"cookie:bob@", u"bob@"},
        {u".shop.example", u".shop.example"},         {u"", u""},
    };
    for (const auto& c : cases) QCOMPARE(CBrowserAdviceModel::CookieDomain(c.source), c.domain);
  }

  void requestHoldsTheCheckedRowsByUser() {
    CBrowserAdviceModel model;
    CAllUsersBrowserAdvice advice = TwoUsers();
    // The system account has no cookies of Netscape; Opera offers all at once.
    advice.users.back().cookieLists = {{8, 0, {}}, {4, 0, {}}};
    model.Fill(advice);
    // The two empty lists add a row each before the system's count, which moves from row 4 to row
    // 6.
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(Text(model, 4), QString(" 0 cookie items Found "));
    QCOMPARE(Text(model, 5), QString("cookie found name:  All Opera Cookies domain: All Opera Cookies"));

    CAllUsersBrowserAdvice request;
    model.setData(model.index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);  // the Firefox cookie
    model.setData(model.index(3, 0), int(Qt::Unchecked), Qt::CheckStateRole);  // Firefox history
    model.BuildEraseRequest(request);
    QCOMPARE(request.cleaningMethod, 31);
    QCOMPARE(request.browsers, 15);
    // The method and browsers are carried over from the advice, but this field is 0 although the
    // advice had 1.
    QCOMPARE(request.internetExplorerItems, BYTE{0});
    QCOMPARE(request.users.size(), size_t{2});
    // Users are ordered by SID text: S-1-5-18 comes before S-1-5-21 because 1 sorts before 2 at
    // the first difference.
    const UserBrowserAdvice& system = request.users.front();
    QVERIFY(system.user == kSystemSid);
    QVERIFY(system.itemCounts == (std::list<TraceItemCount>{{8, 0, 30, 0}}));
    QCOMPARE(system.cookieLists.size(), size_t{2});
    QCOMPARE(system.cookieLists.front().browser, 4);  // ascending browser
    QVERIFY(system.cookieLists.front().cookies.front().first == CBrowserAdviceModel::OperaAllCookiesKey());
    QCOMPARE(system.cookieLists.back().browser, 8);
    // The row for an empty Netscape list was left checked, so it travels as one cookie with empty
    // fields.
    QVERIFY(system.cookieLists.back().cookies == std::list<BrowserCookie>{BrowserCookie{}});
    const UserBrowserAdvice& unknown = request.users.back();
    QVERIFY(unknown.itemCounts == (std::list<TraceItemCount>{{1, 1, 100, 0}}));
    // With its single cookie unchecked, Firefox gets no list at all rather than an empty one.
    QCOMPARE(unknown.cookieLists.size(), size_t{1});
    QVERIFY(unknown.cookieLists.front().cookies.front().third == u"cookie:bob@example.com/");

    // Only computer rows checked: counts only; nothing checked: no users.
    for (int row = 0; row < model.rowCount(); ++row)
      model.setData(model.index(row, 0), row == 6 ? int(Qt::Checked) : int(Qt::Unchecked), Qt::CheckStateRole);
    // The same request object is used again: its two earlier users must be gone, not merged with
    // the new one.
    model.BuildEraseRequest(request);
    QCOMPARE(request.users.size(), size_t{1});
    QVERIFY(request.users.front().cookieLists.empty());
    model.setData(model.index(6, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    model.BuildEraseRequest(request);
    QVERIFY(request.users.empty());
  }

  // Kept cookies stay kept on the next fill, for every browser; the row
  // that stands for no cookie never enters the list; checking a cookie
  // again takes it out. Without an eraser the save fails and says so.
  void whiteListKeepsUncheckedCookies() {
    CBrowserAdviceModel offline;
    offline.Fill(TwoUsers());
    // No SetTraceEraser call was made on this model, so there is nowhere to save to.
    QVERIFY(FAILED(offline.SaveCookieWhitelist()));

    CGuiTestMachine machine("browser-advice");
    const std::string failed = machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    CNq2TraceEraserInterface eraser;
    QCOMPARE(eraser.Init(), S_OK);
    // Declared after the eraser, the model is destroyed before the object whose pointer it is
    // given.
    CBrowserAdviceModel model;
    model.SetTraceEraser(&eraser);
    CAllUsersBrowserAdvice advice = TwoUsers();
    advice.users.back().cookieLists = {{8, 0, {}}, {4, 0, {}}};
    model.Fill(advice);
    // Rows 0 and 1 are real cookies, 4 is the empty Netscape list and 5 is all of Opera's cookies.
    for (int row : {0, 1, 4, 5}) model.setData(model.index(row, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QCOMPARE(model.SaveCookieWhitelist(), S_OK);

    std::set<cookie_whitelist> stored;
    QCOMPARE(eraser.GetCookieWhitelist(&stored), S_OK);
    // Four rows were unchecked but three entries are expected, each with name, source and browser.
    // Opera's key fills both name and source.
    const std::set<cookie_whitelist> expected = {
        {u"bob@example.com", u"cookie:bob@example.com/", 1},
        {u"sid%2", u".shop.example", 2},
        {CBrowserAdviceModel::OperaAllCookiesKey(), CBrowserAdviceModel::OperaAllCookiesKey(), 4},
    };
    QVERIFY(stored == expected);

    model.Fill(advice);
    for (int row : {0, 1, 5}) QCOMPARE(Check(model, row), int(Qt::Unchecked));
    // Row 4 was unchecked before the save too, but it was not stored, so Fill gives it back
    // checked.
    QCOMPARE(Check(model, 4), int(Qt::Checked));

    model.setData(model.index(1, 0), int(Qt::Checked), Qt::CheckStateRole);
    QCOMPARE(model.SaveCookieWhitelist(), S_OK);
    QCOMPARE(eraser.GetCookieWhitelist(&stored), S_OK);
    // Saving removes entries as well: three stored cookies less the one checked again leaves two.
    QCOMPARE(stored.size(), size_t{2});
    QVERIFY(!stored.count({u"sid%2", u".shop.example", 2}));
    eraser.Disconnect();
  }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file.
CALVORIX_GUI_TEST_MAIN(BrowserAdviceModelTest)
#include "BrowserAdviceModelTest.moc"
