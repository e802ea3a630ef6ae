// The resizing table's check toggle and persistent editors (kept inside
// their rows when the model is refilled), columns fitted to their header
// texts and cells in tables and trees, plain and under each skin's style
// sheet, and the tree view's saved state: its bytes against an encoder
// written apart from ours (TreeStateEncoder.py), the round trip into a
// second tree, and damaged states refused without touching the tree.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <optional>

#include "common/bytes/ByteWriter.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/ElidedCellToolTips.h"
#include "gui/foundation/ResizingTableView.h"
#include "gui/foundation/TreeState.h"
#include "gui/foundation/TreeView.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "gui/testsupport/TestMain.h"

namespace {

// "C:" holding "Windows" (with "System32") and "Users", and "D:" holding
// "Data"; below each a few more folders so that the tree can scroll.
void FillDrives(QStandardItemModel& model, const QStringList& top = {u"C:"_qs, u"D:"_qs}) {
  for (const QString& drive : top) {
    auto* item = new QStandardItem(drive);
    const QStringList folders = drive == u"C:"_qs ? QStringList{u"Windows"_qs, u"Users"_qs, u"Program Files"_qs}
                                                  : QStringList{u"Data"_qs, u"Backup"_qs};
    for (const QString& folder : folders) {
      auto* child = new QStandardItem(folder);
      for (int i = 0; i < 20; ++i)
        child->appendRow(
            new QStandardItem(QStringLiteral("%1 sub-folder with a rather long name %2").arg(folder).arg(i)));
      if (folder == u"Windows"_qs) child->child(0)->appendRow(new QStandardItem(u"System32"_qs));
      item->appendRow(child);
    }
    model.appendRow(item);
  }
}

QModelIndex Find(const QStandardItemModel& model, const QStringList& path) {
  QModelIndex index;
  for (const QString& name : path) {
    QModelIndex next;
    for (int row = 0; row < model.rowCount(index) && !next.isValid(); ++row)
      if (model.index(row, 0, index).data().toString() == name) next = model.index(row, 0, index);
    if (!next.isValid()) return {};
    index = next;
  }
  return index;
}

// The columns of a drive list, each narrower than its header text or its
// widest cell (the header is the wider one in "Fragmented"), sorted by the
// first, with a hidden column between.
void FillNarrowColumns(QStandardItemModel& model, QAbstractItemView* view, QHeaderView* header) {
  model.setHorizontalHeaderLabels(
      {u"Name"_qs, u"Type"_qs, u"Hidden"_qs, u"Size"_qs, u"Fragmented"_qs, u"Date Modified"_qs});
  QPixmap icon(16, 16);
  icon.fill(Qt::blue);
  auto* drive = new QStandardItem(QIcon(icon), u"C:\\"_qs);
  drive->setCheckable(true);
  model.appendRow({drive, new QStandardItem(u"FAT32"_qs), new QStandardItem(u"x"_qs),
                   new QStandardItem(u"251.97 GB"_qs), new QStandardItem(u"2 %"_qs),
                   new QStandardItem(u"15 Dec 2026 20:37:31"_qs)});
  view->setModel(&model);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  header->setSectionHidden(2, true);
  for (int column = 0; column < model.columnCount(); ++column) header->resizeSection(column, 30);
}

QByteArray GoldenBytes(const QString& json) {
  QProcess encoder;
  encoder.start(u"python3"_qs,
                {qEnvironmentVariable("CALVORIX_SOURCE_DIR") + u"/gui/foundation/tests/TreeStateEncoder.py"_qs, json});
  if (!encoder.waitForFinished(60000) || encoder.exitCode() != 0) return {};
  return QByteArray::fromHex(encoder.readAllStandardOutput());
}

QStringList ExpandedTexts(const CTreeView& view, const QModelIndex& parent = {}) {
  QStringList texts;
  for (int row = 0; row < view.model()->rowCount(parent); ++row) {
    const QModelIndex item = view.model()->index(row, 0, parent);
    if (!view.isExpanded(item)) continue;
    texts << item.data().toString();
    for (const QString& below : ExpandedTexts(view, item)) texts << item.data().toString() + u"/"_qs + below;
  }
  return texts;
}

// Bars of a fixed height, taller than a row of text, as the drive tables'
// persistent editors are.
class CTallBarDelegate : public QStyledItemDelegate {
 public:
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* bar = new QProgressBar(parent);
    bar->setFixedHeight(40);
    return bar;
  }
};

struct CTreeFixture {
  QStandardItemModel model;
  CTreeView view;
  explicit CTreeFixture(const QStringList& top = {u"C:"_qs, u"D:"_qs}) {
    FillDrives(model, top);
    view.setModel(&model);
    view.header()->setStretchLastSection(false);
    view.header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.resize(160, 140);
    view.show();
  }
};

}  // namespace

class TableTreeViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void tableClickTogglesCheckStatesItOwns_data() {
    QTest::addColumn<QVariant>("state");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QVariant>("after");
    const int enabled = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    QTest::newRow("checked") << QVariant(Qt::Checked) << enabled << QVariant(Qt::Checked - 2);
    QTest::newRow("unchecked") << QVariant(0) << enabled << QVariant(2);
    QTest::newRow("partly checked") << QVariant(1) << enabled << QVariant(2);
    QTest::newRow("user-checkable: Qt's own") << QVariant(0) << (enabled | Qt::ItemIsUserCheckable) << QVariant(0);
    QTest::newRow("disabled") << QVariant(2) << int(Qt::ItemIsSelectable) << QVariant(2);
    QTest::newRow("no check state") << QVariant() << enabled << QVariant();
  }
  void tableClickTogglesCheckStatesItOwns() {
    QFETCH(QVariant, state);
    QFETCH(int, flags);
    QFETCH(QVariant, after);
    QStandardItemModel model(2, 2);
    auto* item = new QStandardItem(u"report.log"_qs);
    item->setFlags(Qt::ItemFlags(flags));
    if (state.isValid()) item->setData(state, Qt::CheckStateRole);
    model.setItem(0, 0, item);
    CResizingTableView table;
    QVERIFY(table.verticalHeader()->isHidden());
    QVERIFY(!table.showGrid());
    table.OnActivated(model.index(0, 0));  // no model yet: nothing
    table.setModel(&model);
    table.resize(300, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    const QRect cell = table.visualRect(model.index(0, 0));
    // Away from the check box, so that only our toggle can act.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 3, cell.center().y()));
    const QVariant now = model.data(model.index(0, 0), Qt::CheckStateRole);
    QCOMPARE(now.isValid(), after.isValid());
    if (after.isValid()) QCOMPARE(now.toInt(), after.toInt());
  }

  void tableKeepsEditorsOpenOnWholeColumnsAndRows() {
    QStandardItemModel model(3, 3);
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) model.setItem(row, column, new QStandardItem(u"x"_qs));
    model.item(1, 1)->setEditable(false);
    model.item(2, 1)->setEnabled(false);
    CResizingTableView table;
    QVERIFY(!table.OpenPersistentEditors(0));  // no model
    table.setModel(&model);

    QVERIFY(!table.OpenPersistentEditors(3));
    QVERIFY(table.EditorColumns().isEmpty());
    QVERIFY(!table.CloseColumnEditors(1));  // never opened
    QVERIFY(!table.CloseRowEditors(0));

    QVERIFY(table.OpenPersistentEditors(1));
    QVERIFY(table.OpenPersistentEditors(1));
    QVERIFY(table.OpenRowEditors(0));
    QVERIFY(!table.OpenRowEditors(3));
    QCOMPARE(table.EditorColumns(), QList<int>({1, 1}));
    QCOMPARE(table.EditorRows(), QList<int>({0}));
    const auto open = [&](int row, int column) { return table.isPersistentEditorOpen(model.index(row, column)); };
    QVERIFY(open(0, 1));
    QVERIFY(!open(1, 1));  // not editable
    QVERIFY(!open(2, 1));  // disabled
    QVERIFY(open(0, 0) && open(0, 2));
    QVERIFY(!open(1, 0));

    model.setItem(1, 1, new QStandardItem(u"now editable"_qs));
    table.RefreshPersistentEditors();
    QCOMPARE(table.EditorColumns(), QList<int>({1, 1}));
    QCOMPARE(table.EditorRows(), QList<int>({0}));
    QVERIFY(open(1, 1));

    QVERIFY(table.CloseColumnEditors(1));
    QVERIFY(table.EditorColumns().isEmpty());  // every occurrence
    QVERIFY(!open(1, 1));
    QVERIFY(table.CloseRowEditors(0));
    QVERIFY(!open(0, 0));
  }

  // A refilled model's rows are sized before its editors come back; once
  // back, each editor lies inside its row.
  void reopenedEditorsLieInTheirRows() {
    QStandardItemModel model;
    const auto fill = [&model] {
      model.clear();
      for (const QString& drive : {u"C:"_qs, u"D:"_qs, u"E:"_qs})
        model.appendRow({new QStandardItem(drive), new QStandardItem(u"23"_qs)});
    };
    fill();
    CResizingTableView table;
    CTallBarDelegate delegate;
    table.setModel(&model);
    table.setItemDelegate(&delegate);
    connect(&model, &QAbstractItemModel::modelReset, &table, &CResizingTableView::ReShrinkRows);
    table.OpenPersistentEditors(1);
    table.resize(300, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    fill();
    table.RefreshPersistentEditors();
    const auto inTheirRows = [&] {
      for (int row = 0; row < model.rowCount(); ++row) {
        const QWidget* bar = table.indexWidget(model.index(row, 1));
        if (bar == nullptr || !table.visualRect(model.index(row, 1)).contains(bar->geometry())) return false;
      }
      return true;
    };
    QTRY_VERIFY(inTheirRows());
  }

  void columnsFitTheirHeadersAndCells_data() {
    QTest::addColumn<bool>("tree");
    QTest::addColumn<QString>("style");
    for (const bool tree : {false, true}) {
      for (const QString& style : {QString(), u"skin-blue"_qs, u"skin-gray"_qs, u"skin-black"_qs}) {
        const QString name = QStringLiteral("%1 %2").arg(tree ? "tree" : "table", style.isEmpty() ? "plain" : style);
        QTest::newRow(qPrintable(name)) << tree << style;
      }
    }
  }
  void columnsFitTheirHeadersAndCells() {
    QFETCH(bool, tree);
    QFETCH(QString, style);
    std::optional<CStyleSheetScope> sheet;
    if (!style.isEmpty()) QVERIFY(sheet.emplace(style).Applied());
    QStandardItemModel model;
    std::unique_ptr<QAbstractItemView> view;
    QHeaderView* header = nullptr;
    if (tree) {
      auto* treeView = new QTreeView;
      view.reset(treeView);
      header = treeView->header();
    } else {
      auto* table = new QTableView;
      view.reset(table);
      header = table->horizontalHeader();
    }
    QCOMPARE(ColumnHeader(view.get()), header);
    FillNarrowColumns(model, view.get(), header);
    header->setStretchLastSection(true);
    view->resize(1200, 150);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(!CutTexts(view.get()).isEmpty());  // the fixture shows the fault

    // Fitted while the last column is stretched wide: it stays stretched up
    // to the view's edge; a column wider than it needs keeps its width.
    header->resizeSection(3, 400);
    FitColumnsToContents(view.get());
    QCoreApplication::processEvents();
    QVERIFY2(CutTexts(view.get()).isEmpty(), qPrintable(CutTexts(view.get()).join(u" | ")));
    QCOMPARE(header->sectionSize(3), 400);
    QVERIFY(header->isSectionHidden(2));
    QCOMPARE(header->sectionViewportPosition(5) + header->sectionSize(5), view->viewport()->width());

    // When the room goes, the last column keeps what it needs and the view
    // scrolls.
    view->resize(200, 150);
    QCoreApplication::processEvents();
    QVERIFY2(CutTexts(view.get()).isEmpty(), qPrintable(CutTexts(view.get()).join(u" | ")));
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
  }

  // Under a skin a header of two lines is taller than one of a single
  // line; a fitted section still draws its text as a much wider one does.
  void tallHeadersDrawTheirTextsWhole_data() {
    QTest::addColumn<QString>("style");
    for (const char* style : {"", "skin-blue", "skin-gray", "skin-black"})
      QTest::newRow(*style ? style : "plain") << QString::fromLatin1(style);
  }
  void tallHeadersDrawTheirTextsWhole() {
    QFETCH(QString, style);
    std::optional<CStyleSheetScope> sheet;
    if (!style.isEmpty()) QVERIFY(sheet.emplace(style).Applied());
    QStandardItemModel model(1, 3);
    const QStringList titles{u"Drive"_qs, u"Free Space\nBefore"_qs, u"Size"_qs};
    model.setHorizontalHeaderLabels(titles);
    QTableView table;
    table.setModel(&model);
    QHeaderView* header = table.horizontalHeader();
    // As the pages set them: texts from the left, columns as narrow as
    // their texts allow.
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < model.columnCount(); ++column) header->resizeSection(column, 10);
    table.resize(800, 150);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    FitColumnsToContents(&table);
    // The rightmost column where the section's text leaves ink, read from
    // the section drawn with and without it.
    const auto inkEnd = [&](int column) {
      const auto picture = [&] {
        return header
            ->grab(QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height()))
            .toImage();
      };
      const QImage with = picture();
      model.setHeaderData(column, Qt::Horizontal, QString());
      const QImage without = picture();
      model.setHeaderData(column, Qt::Horizontal, titles[column]);
      // Inside the section's border picture, which is drawn whatever the
      // text; the faint edge of a letter over a picture stretched to
      // another width may vanish into it, its body does not.
      int end = -1;
      for (int y = 4; y < with.height() - 4; ++y)
        for (int x = 4; x < with.width() - 4; ++x) {
          const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
          if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) >
              48)
            end = std::max(end, x);
        }
      return end;
    };
    for (int column = 0; column < 2; ++column) {
      const int fitted = header->sectionSize(column);
      const int end = inkEnd(column);
      header->resizeSection(column, fitted + 100);
      QCOMPARE(end, inkEnd(column));
      header->resizeSection(column, fitted);
    }
    QVERIFY2(CutTexts(&table).isEmpty(), qPrintable(CutTexts(&table).join(u" | ")));
  }

  void keptFittedAsRowsComeAndTheirTextsChange() {
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({u"File"_qs, u"Status"_qs});
    QTableView table;
    table.setModel(&model);
    table.horizontalHeader()->setStretchLastSection(true);
    for (int column = 0; column < 2; ++column) table.horizontalHeader()->resizeSection(column, 20);
    KeepColumnsFitted(&table);
    table.resize(200, 150);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QVERIFY2(CutTexts(&table).isEmpty(), qPrintable(CutTexts(&table).join(u" | ")));
    model.appendRow({new QStandardItem(u"a file with a long name.txt"_qs), new QStandardItem(u"Ready"_qs)});
    QVERIFY2(CutTexts(&table).isEmpty(), qPrintable(CutTexts(&table).join(u" | ")));
    model.setData(model.index(0, 1), u"Ready for deleting, then failed"_qs);
    QVERIFY2(CutTexts(&table).isEmpty(), qPrintable(CutTexts(&table).join(u" | ")));
  }

  void fittingWithoutAModelOrHeaderDoesNothing() {
    QTableView table;
    FitColumnsToContents(&table);
    KeepColumnsFitted(&table);
    QListView list;
    QCOMPARE(ColumnHeader(&list), nullptr);
    FitColumnsToContents(&list);
  }

  // A shortened cell shows its whole text when pointed at; a whole one,
  // or one with a tooltip of its own, is left to the model.
  void shortenedCellsShowTheirWholeTextAsATooltip() {
    QStandardItemModel model(1, 3);
    model.setItem(0, 0, new QStandardItem(u"NT AUTHORITY\\SYSTEM"_qs));
    model.setItem(0, 1, new QStandardItem(u"S-1"_qs));
    auto* own = new QStandardItem(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"_qs);
    own->setToolTip(u"own tip"_qs);
    model.setItem(0, 2, own);
    QTableView view;
    view.setModel(&model);
    view.setWordWrap(false);
    for (int column = 0; column < 3; ++column) view.setColumnWidth(column, 60);
    view.resize(400, 200);
    InstallElidedCellToolTips(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(IsCellTextElided(&view, model.index(0, 0)));
    QVERIFY(!IsCellTextElided(&view, model.index(0, 1)));
    // The text of the tooltip the cell shows, or nothing when no one
    // (neither the view nor the helper) took the event.
    const auto tipAt = [&](int column) {
      const QPoint at = view.visualRect(model.index(0, column)).center();
      QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
      QApplication::sendEvent(view.viewport(), &help);
      return help.isAccepted() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(0), u"NT AUTHORITY\\SYSTEM"_qs);
    QCOMPARE(tipAt(1), QString());
    QCOMPARE(tipAt(2), u"own tip"_qs);
    view.setColumnWidth(0, 300);
    QVERIFY(!IsCellTextElided(&view, model.index(0, 0)));
    QCOMPARE(tipAt(0), QString());
  }

  void treeForwardsContextMenusAsASignal() {
    CTreeView view;
    QList<QContextMenuEvent*> seen;
    connect(&view, &CTreeView::contextMenuSignal, this, [&](QContextMenuEvent* event) { seen << event; });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(view.viewport(), &event);
    QCOMPARE(seen, QList<QContextMenuEvent*>({&event}));
  }

  void savedStateHasTheEncodersBytes() {
    CTreeFixture tree;
    QCOMPARE(tree.view.ExpandedTree().name, u"Root"_qs);
    tree.view.expand(Find(tree.model, {u"C:"_qs}));
    tree.view.setCurrentIndex(Find(tree.model, {u"C:"_qs, u"Windows"_qs}));
    const QByteArray saved = tree.view.SaveState();
    const int h = tree.view.horizontalScrollBar()->value(), v = tree.view.verticalScrollBar()->value();
    const QByteArray golden =
        GoldenBytes(QStringLiteral(R"({"expanded": ["", [["C:", []]]], "current": ["C:", [["Windows", []]]],)"
                                   R"( "horizontal": %1, "vertical": %2})")
                        .arg(h)
                        .arg(v));
    QVERIFY2(!golden.isEmpty(), "the encoder did not run");
    QCOMPARE(saved.toHex(), golden.toHex());
    QCOMPARE(tree.view.CurrentPath().name, u"C:"_qs);
    QCOMPARE(tree.view.ExpandedTree().name, u"Root"_qs);  // saving leaves it
    // Children sorted by name, whatever their rows.
    tree.view.expand(Find(tree.model, {u"C:"_qs, u"Windows"_qs}));
    tree.view.expand(Find(tree.model, {u"C:"_qs, u"Program Files"_qs}));
    TreeViewState state;
    QVERIFY(ParseTreeState(tree.view.SaveState(), &state));
    QCOMPARE(state.expanded.children.at(0).children.at(0).name, u"Program Files"_qs);
    QCOMPARE(state.expanded.children.at(0).children.at(1).name, u"Windows"_qs);
  }

  void restoreBringsBackExpansionSelectionAndScrolling() {
    CTreeFixture first;
    for (const QStringList& path : {QStringList{u"C:"_qs},
                                    {u"C:"_qs, u"Windows"_qs},
                                    {u"C:"_qs, u"Windows"_qs, u"Windows sub-folder with a rather long name 0"_qs},
                                    {u"D:"_qs},
                                    {u"D:"_qs, u"Data"_qs}})
      first.view.expand(Find(first.model, path));
    first.view.setCurrentIndex(
        Find(first.model, {u"D:"_qs, u"Data"_qs, u"Data sub-folder with a rather long name 7"_qs}));
    QVERIFY(QTest::qWaitForWindowExposed(&first.view));
    QTRY_VERIFY(first.view.verticalScrollBar()->maximum() > 10 && first.view.horizontalScrollBar()->maximum() > 10);
    first.view.verticalScrollBar()->setValue(9);
    first.view.horizontalScrollBar()->setValue(5);
    const QByteArray saved = first.view.SaveState();

    CTreeFixture second;
    QVERIFY(QTest::qWaitForWindowExposed(&second.view));
    QVERIFY(second.view.RestoreState(saved));
    QCOMPARE(ExpandedTexts(second.view), ExpandedTexts(first.view));
    QCOMPARE(second.view.currentIndex().data().toString(), u"Data sub-folder with a rather long name 7"_qs);
    QCOMPARE(second.view.currentIndex().parent().data().toString(), u"Data"_qs);
    QCOMPARE(second.view.verticalScrollBar()->value(), 9);
    QCOMPARE(second.view.horizontalScrollBar()->value(), 5);
  }

  void restoreStepsOverNamesTheModelNoLongerHas() {
    // Saved with A:, B:, C: and D: expanded; A: and B: are gone since.
    CTreeFixture first({u"A:"_qs, u"B:"_qs, u"C:"_qs, u"D:"_qs});
    for (const QString& drive : {u"A:"_qs, u"B:"_qs, u"C:"_qs, u"D:"_qs}) first.view.expand(Find(first.model, {drive}));
    const QByteArray saved = first.view.SaveState();
    CTreeFixture second({u"C:"_qs, u"D:"_qs});
    QVERIFY(second.view.RestoreState(saved));
    QCOMPARE(ExpandedTexts(second.view), QStringList({u"C:"_qs, u"D:"_qs}));
  }

  void damagedStatesAreRefusedAndChangeNothing() {
    CTreeFixture tree;
    tree.view.expand(Find(tree.model, {u"D:"_qs}));
    tree.view.setCurrentIndex(Find(tree.model, {u"D:"_qs, u"Data"_qs}));
    CTreeFixture other;
    other.view.expand(Find(other.model, {u"C:"_qs}));
    other.view.setCurrentIndex(Find(other.model, {u"C:"_qs, u"Users"_qs}));
    const QByteArray valid = other.view.SaveState();

    const auto unchanged = [&] {
      return ExpandedTexts(tree.view) == QStringList{u"D:"_qs} &&
             tree.view.currentIndex() == Find(tree.model, {u"D:"_qs, u"Data"_qs}) &&
             tree.view.ExpandedTree().name == u"Root"_qs;
    };
    QVERIFY(!tree.view.RestoreState(QByteArray()));
    QVERIFY(!tree.view.RestoreState(QByteArray("")));
    for (int cut = 1; cut < valid.size(); ++cut)
      QVERIFY2(!tree.view.RestoreState(valid.left(cut)), qPrintable(QString::number(cut)));
    QVERIFY(unchanged());

    const auto state = [](uint32_t count, const std::vector<uint32_t>& words) {
      std::vector<BYTE> bytes;
      CByteWriter writer(bytes);
      writer.U32(count);
      for (uint32_t word : words) writer.U32(word);
      return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    const QList<QByteArray> damaged = {
        state(0, {0, 0}),                          // no nodes
        state(1, {0, 0, 0, 0}),                    // one node
        state(0xFFFFFFFF, {0, 0, 0, 0, 0, 0}),     // a count past the bytes
        state(2, {0x7FFFFFFF, 0, 0, 0, 0, 0, 0}),  // a name past the bytes
        state(2, {0, 0x10000, 0, 0, 0, 0, 0, 0}),  // children past the bytes
    };
    for (const QByteArray& bytes : damaged) QVERIFY(!tree.view.RestoreState(bytes));
    // Nesting deeper than any path: refused, not followed down the stack.
    std::vector<uint32_t> deep;
    for (int level = 0; level < kMaxTreeStateDepth + 10; ++level) deep.insert(deep.end(), {0, 1});
    deep.insert(deep.end(), {0, 0, 0, 0, 0, 0});
    QVERIFY(!tree.view.RestoreState(state(2, deep)));
    QVERIFY(unchanged());

    QVERIFY(tree.view.RestoreState(valid));  // the tree itself is still usable
    QCOMPARE(tree.view.currentIndex(), Find(tree.model, {u"C:"_qs, u"Users"_qs}));
  }

  void threeOrMoreNodesTakeTheFirstAndTheLast() {
    TreeViewState state;
    state.expanded = {QString(), {{u"C:"_qs, {}}}};
    state.current = {u"C:"_qs, {{u"Users"_qs, {}}}};
    QByteArray bytes = SerializeTreeState(state);
    // Insert a middle node "X" with no children after the first node.
    std::vector<BYTE> middle;
    CByteWriter writer(middle);
    writer.Text(u"X");
    writer.U32(0);
    const qsizetype after_first = 4 + static_cast<qsizetype>(state.expanded.SerializedSize());
    bytes.insert(after_first, reinterpret_cast<const char*>(middle.data()), static_cast<qsizetype>(middle.size()));
    bytes[0] = 3;
    TreeViewState read;
    QVERIFY(ParseTreeState(bytes, &read));
    QCOMPARE(read.expanded.children.at(0).name, u"C:"_qs);
    QCOMPARE(read.current.children.at(0).name, u"Users"_qs);
  }
};

CALVORIX_GUI_TEST_MAIN(TableTreeViewsTest)
#include "TableTreeViewsTest.moc"
