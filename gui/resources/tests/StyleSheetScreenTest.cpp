// Each skin's style sheet on Qt's own widgets in a real X server: the
// screenshot (kept for a person to judge) shows the skin's own pictures
// where the sheet puts them: a checked box's mark and a progress bar's
// filled part.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"

class StyleSheetScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void qtsWidgetsWearTheSkinsPictures_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Ocean Blue") << u"skin-blue"_qs << u"skin_blue"_qs;
    QTest::newRow("Frosted Silver") << u"skin-gray"_qs << u"skin_gray"_qs;
    QTest::newRow("Cool Black") << u"skin-black"_qs << u"skin_black"_qs;
  }
  void qtsWidgetsWearTheSkinsPictures() {
    QFETCH(QString, style);
    QFETCH(QString, folder);
    // Declared before the window, so that the widgets keep their places
    // until the checks are done.
    const CStyleSheetScope sheet(style);
    QVERIFY(sheet.Applied());

    QWidget window;
    window.setObjectName(u"CentralWidget"_qs);
    window.setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QGridLayout(&window);
    auto* page = new QGroupBox(u"Options"_qs);
    auto* inner = new QGridLayout(page);
    auto* check = new QCheckBox(u"Checked"_qs);
    check->setChecked(true);
    inner->addWidget(check, 0, 0);
    inner->addWidget(new QCheckBox(u"Not checked"_qs), 1, 0);
    auto* radio = new QRadioButton(u"Chosen"_qs);
    radio->setChecked(true);
    inner->addWidget(radio, 0, 1);
    inner->addWidget(new QRadioButton(u"Not chosen"_qs), 1, 1);
    auto* combo = new QComboBox;
    combo->addItems({u"Daily"_qs, u"Weekly"_qs});
    inner->addWidget(combo, 2, 0);
    inner->addWidget(new QLineEdit(u"Some text"_qs), 2, 1);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(100);
    progress->setTextVisible(false);
    const QImage full(":/images/" + folder + "/progress-bar-100.png");
    inner->addWidget(progress, 3, 0, 1, 2);
    auto* button = new QPushButton(u"Start"_qs);
    inner->addWidget(button, 4, 0);
    auto* disabled = new QPushButton(u"Stop"_qs);
    disabled->setEnabled(false);
    inner->addWidget(disabled, 4, 1);
    layout->addWidget(page, 0, 0);
    auto* tabs = new QTabWidget;
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({u"Drive"_qs, u"Status"_qs});
    for (int i = 0; i < 12; ++i) new QTreeWidgetItem(tree, {QStringLiteral("%1:").arg(QChar(u'C' + i)), u"Idle"_qs});
    tabs->addTab(tree, u"Drives"_qs);
    tabs->addTab(new QWidget, u"History"_qs);
    layout->addWidget(tabs, 0, 1);
    window.resize(640, 300);

    const QImage picture = Screenshot(&window, u"style-sheets"_qs, style);
    QVERIFY2(!picture.isNull(), "the window was not grabbed");

    // The middle of the full bar has a colour of the middle column of the
    // skin's filled-bar picture (a gradient from top to bottom, smoothed
    // where it is stretched; Qt's own bar is a plain highlight colour).
    const QColor bar = PixelAt(picture, &window, progress, progress->rect().center());
    bool found = false;
    for (int row = 4; row < full.height() - 4; ++row)
      found = found || SameColour(bar, full.pixelColor(full.width() / 2, row), 12);
    QVERIFY2(found, qPrintable("the bar's middle is " + ColourText(bar) + ", no colour of the skin's picture"));

    // The checked box shows the skin's check mark picture, at its size.
    QStyleOptionButton option;
    option.initFrom(check);
    const QRect indicator = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    const QImage mark(":/images/" + folder + "/checkbox_checked.png");
    QCOMPARE(indicator.size(), mark.size());
    int same = 0;
    for (int y = 0; y < mark.height(); ++y)
      for (int x = 0; x < mark.width(); ++x) {
        const QColor want = mark.pixelColor(x, y);
        if (want.alpha() == 255 &&
            SameColour(PixelAt(picture, &window, check, indicator.topLeft() + QPoint(x, y)), want, 6))
          ++same;
      }
    QVERIFY2(same > mark.width() * mark.height() / 2, qPrintable(QStringLiteral("%1 pixels of the mark").arg(same)));
  }
};

CALVORIX_SCREEN_TEST_MAIN(StyleSheetScreenTest)
#include "StyleSheetScreenTest.moc"
