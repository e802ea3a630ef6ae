// The three skins: names, picture folders and their 17 colours, spot-checked
// at the indices the kit's widgets read; unknown types and indices.
#include <QtTest>

#include "Skin.h"

class SkinTest : public QObject {
  Q_OBJECT

 private slots:
  void eachSkinHasItsNamesAndColours_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QColor>("colour0");
    QTest::addColumn<QColor>("colour7");
    QTest::addColumn<QColor>("colour11");
    QTest::addColumn<QColor>("colour14");
    QTest::addColumn<QColor>("colour16");
    QTest::newRow("Ocean Blue") << 0 << "Ocean Blue" << "skin-blue" << "skin_blue" << QColor(179, 231, 252)
                                << QColor(153, 187, 223) << QColor(94, 185, 255) << QColor(0, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("Frosted Silver") << 1 << "Frosted Silver" << "skin-gray" << "skin_gray" << QColor(200, 201, 203)
                                    << QColor(175, 189, 200) << QColor(181, 184, 190) << QColor(0, 0, 0)
                                    << QColor(0, 0, 0);
    QTest::newRow("Cool Black") << 2 << "Cool Black" << "skin-black" << "skin_black" << QColor(200, 201, 203)
                                << QColor(90, 94, 101) << QColor(32, 34, 38) << QColor(180, 187, 200)
                                << QColor(0, 0, 0);
  }
  void eachSkinHasItsNamesAndColours() {
    QFETCH(int, type);
    const CSkin skin = MakeSkin(type);
    QCOMPARE(skin.Type(), type);
    QTEST(skin.DisplayName(), "display");
    QTEST(skin.StyleName(), "style");
    QTEST(skin.FolderName(), "folder");
    QTEST(SkinColor(skin, 0), "colour0");
    QTEST(SkinColor(skin, 7), "colour7");
    QTEST(SkinColor(skin, 11), "colour11");
    QTEST(SkinColor(skin, 14), "colour14");
    QTEST(SkinColor(skin, 16), "colour16");
    for (int index = 0; index < 17; ++index) QCOMPARE(SkinColor(skin, index).alpha(), 255);
    QVERIFY(!SkinColor(skin, 17).isValid());
    QVERIFY(!SkinColor(skin, -1).isValid());
  }

  void anUnknownTypeHasNoNameAndNoColours() {
    const CSkin skin(3, u"skin-x"_qs, u"skin_x"_qs);
    QVERIFY(skin.DisplayName().isEmpty());
    QCOMPARE(skin.FolderName(), u"skin_x"_qs);
    for (int index = -1; index <= 17; ++index) QVERIFY(!SkinColor(skin, index).isValid());
  }

  void assignmentCopiesEverythingAndSetColorStores() {
    CSkin skin = MakeSkin(0);
    skin = MakeSkin(2);
    QCOMPARE(skin.Type(), 2);
    QCOMPARE(skin.DisplayName(), u"Cool Black"_qs);
    QCOMPARE(skin.FolderName(), u"skin_black"_qs);
    QCOMPARE(SkinColor(skin, 3), QColor(61, 65, 72));
    skin.SetColor(20, Qt::red);
    QCOMPARE(SkinColor(skin, 20), QColor(Qt::red));
  }

  void theCurrentSkinStartsBlueAndFollowsChanges() {
    QCOMPARE(GetSkinColors().Type(), 0);
    SetCurrentSkin(MakeSkin(1));
    QCOMPARE(GetSkinColors().FolderName(), u"skin_gray"_qs);
    SetCurrentSkin(MakeSkin(0));
  }
};

QTEST_MAIN(SkinTest)
#include "SkinTest.moc"
