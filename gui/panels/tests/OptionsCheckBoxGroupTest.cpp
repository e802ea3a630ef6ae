// The option check-box group base: what GetOptions reads, and that every
// change through the group or by a click reaches listeners exactly once.
#include <QCheckBox>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "OptionsCheckBoxGroupBase.h"

namespace {

// A group with one box per given bit, built the way subclasses build theirs.
class CBitsGroup : public COptionsCheckBoxGroupBase {
 public:
  explicit CBitsGroup(std::initializer_list<DWORD> bits) {
    auto* layout = new QVBoxLayout(this);
    for (DWORD bit : bits) {
      auto* box = new QCheckBox(QString::number(bit));
      m_boxes[bit] = box;
      layout->addWidget(box);
    }
    ConnectBoxes(true);
  }
};

QList<DWORD> Emitted(const QSignalSpy& spy) {
  QList<DWORD> values;
  for (const QList<QVariant>& arguments : spy) values << arguments.at(0).value<DWORD>();
  return values;
}

}  // namespace

class OptionsCheckBoxGroupTest : public QObject {
  Q_OBJECT

 private slots:
  void setOptionsReportsOnceOnlyWhatBoxesShow_data() {
    QTest::addColumn<QList<DWORD>>("bits");
    QTest::addColumn<DWORD>("before");
    QTest::addColumn<DWORD>("options");
    QTest::addColumn<QList<DWORD>>("emitted");
    QTest::addColumn<DWORD>("after");
    const QList<DWORD> three{1, 4, 16};
    QTest::newRow("no boxes, zero") << QList<DWORD>{} << DWORD(0) << DWORD(0) << QList<DWORD>{} << DWORD(0);
    QTest::newRow("no boxes, any bits") << QList<DWORD>{} << DWORD(0) << DWORD(7) << QList<DWORD>{0} << DWORD(0);
    QTest::newRow("already shown") << three << DWORD(5) << DWORD(5) << QList<DWORD>{} << DWORD(5);
    QTest::newRow("many boxes change, one signal") << three << DWORD(0) << DWORD(21) << QList<DWORD>{21} << DWORD(21);
    QTest::newRow("bits without a box dropped") << three << DWORD(1) << DWORD(0xFF) << QList<DWORD>{21} << DWORD(21);
    QTest::newRow("only unknown bits clears") << three << DWORD(4) << DWORD(2) << QList<DWORD>{0} << DWORD(0);
  }
  void setOptionsReportsOnceOnlyWhatBoxesShow() {
    QFETCH(QList<DWORD>, bits);
    QFETCH(DWORD, before);
    QFETCH(DWORD, options);
    QFETCH(QList<DWORD>, emitted);
    QFETCH(DWORD, after);
    CBitsGroup group({});
    CBitsGroup filled({1, 4, 16});
    COptionsCheckBoxGroupBase& target = bits.isEmpty() ? static_cast<COptionsCheckBoxGroupBase&>(group) : filled;
    target.SetOptions(before);
    QCOMPARE(target.GetOptions(), before);
    QSignalSpy spy(&target, &COptionsCheckBoxGroupBase::OptionsChanged);
    target.SetOptions(options);
    QCOMPARE(Emitted(spy), emitted);
    QCOMPARE(target.GetOptions(), after);
  }

  void selectAllAndClearAllAlwaysReportOnce() {
    CBitsGroup group({2, 8, 32});
    QSignalSpy spy(&group, &COptionsCheckBoxGroupBase::OptionsChanged);
    group.SelectAll();
    group.SelectAll();  // nothing changes, still reported
    group.ClearAll();
    QCOMPARE(Emitted(spy), (QList<DWORD>{42, 42, 0}));
  }

  void partlyCheckedBoxCountsAsClear() {
    CBitsGroup group({1, 2});
    group.Box(1)->setTristate(true);
    group.Box(1)->setCheckState(Qt::PartiallyChecked);
    group.Box(2)->setCheckState(Qt::Checked);
    QCOMPARE(group.GetOptions(), DWORD(2));
  }

  void clickReportsTheWholeNewValueOnce() {
    CBitsGroup group({1, 4, 16});
    group.SetOptions(16);
    group.ConnectBoxes(true);  // connecting again must not double the signal
    QSignalSpy spy(&group, &COptionsCheckBoxGroupBase::OptionsChanged);
    QTest::mouseClick(group.Box(4), Qt::LeftButton, {}, QPoint(6, group.Box(4)->height() / 2));
    QCOMPARE(Emitted(spy), QList<DWORD>{20});
    group.ConnectBoxes(false);
    group.Box(1)->click();
    QCOMPARE(spy.count(), 1);
  }
};

QTEST_MAIN(OptionsCheckBoxGroupTest)
#include "OptionsCheckBoxGroupTest.moc"
