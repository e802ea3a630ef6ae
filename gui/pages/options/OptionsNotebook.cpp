/*
 * Builds the options dialog from ten panes of different classes and drives them through one table
 * of slots, which hides how each pane is constructed, loaded and saved. The constructor fills the
 * table, loads the panes, puts a question before their restore buttons, then builds the tree and
 * the stack in the same order, so that a tree row is also a stack index. OK walks the slots in the
 * save order and closes the dialog once that walk succeeds. The text recorded for each pane after
 * loading later tells a failed save of changed settings from one that can be passed over.
 */
#include "gui/pages/options/OptionsNotebook.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <type_traits>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/foundation/BaseStyleWidget.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/options/OptionsCleaner.h"
#include "gui/pages/options/OptionsDuplicate.h"
#include "gui/pages/options/OptionsGeneral.h"
#include "gui/pages/options/OptionsHealthMonitor.h"
#include "gui/pages/options/OptionsLogging.h"
#include "gui/pages/options/OptionsOptimizer.h"
#include "gui/pages/options/OptionsProtector.h"
#include "gui/pages/options/OptionsRecycler.h"
#include "gui/pages/options/OptionsSystemResource.h"
#include "gui/pages/options/OptionsTexts.h"
#include "gui/pages/options/OptionsUpdatePane.h"
#include "win/core.h"

// Every pane must stand here exactly once. A pane left out would get neither a tree item nor a
// place in the stack, and the unfilled array element would become 0, which is kUpdate.
const std::array<COptionsNotebook::EPane, COptionsNotebook::kPaneCount>& COptionsNotebook::TreeOrder() {
  static const std::array<EPane, kPaneCount> order = {kGeneral,   kHealthMonitor, kUpdate,  kSystemResource,
                                                      kLogging,   kDuplicate,     kCleaner, kRecycler,
                                                      kProtector, kOptimizer};
  return order;
}

// Also names each pane once; a pane missing here would be loaded and shown but not saved.
const std::array<COptionsNotebook::EPane, COptionsNotebook::kPaneCount>& COptionsNotebook::SaveOrder() {
  static const std::array<EPane, kPaneCount> order = {kHealthMonitor, kUpdate,  kGeneral,  kSystemResource, kLogging,
                                                      kOptimizer,     kCleaner, kRecycler, kDuplicate,      kProtector};
  return order;
}

// The order of the steps matters: loading needs the filled slots, the tree needs the titles, and
// fitting to the screen needs the button row that LayOut creates. The panes are built from
// m_parts, the dialog's own copy, so references they keep into it last as long as the dialog.
COptionsNotebook::COptionsNotebook(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      CTranslatable("Calvorix"),
      m_parts(parts),
      m_okButton(nullptr),
      m_cancelButton(nullptr),
      m_tree(nullptr),
      m_stack(nullptr) {
  CWaitCursorGuard wait;
  setWindowTitle(TranslatedText(*this, "Options"));
  m_okButton = new QPushButton(TranslatedText(*this, "OK"));
  m_cancelButton = new QPushButton(TranslatedText(*this, "Cancel"));
  m_tree = new QTreeWidget;
  m_tree->setAccessibleName(TranslatedText(*this, "Options"));
  m_stack = new QStackedWidget;

  m_update = AddPane<COptionsUpdatePane>(kUpdate, "Update");
  m_general = AddPane<COptionsGeneral>(kGeneral, "General");
  m_systemResource = AddPane<COptionsSystemResource>(kSystemResource, "System Resource Usage");
  m_logging = AddPane<COptionsLogging>(kLogging, "Logging");
  m_optimizer = AddPane<COptionsOptimizer>(kOptimizer, "Optimize Drive");
  m_cleaner = AddPane<COptionsCleaner>(kCleaner, "TidySweep Registry");
  m_recycler = AddPane<COptionsRecycler>(kRecycler, "Reclaim Free Space");
  m_protector = AddPane<COptionsProtector>(kProtector, "Erase All Traces");
  m_duplicate = AddPane<COptionsDuplicate>(kDuplicate, "Duplicate File Remover");
  m_healthMonitor = AddPane<COptionsHealthMonitor>(kHealthMonitor, "Performance Monitoring");

  LoadPanes();
  GuardRestoreButtons();
  BuildTree();
  // Tree order, not enum order, because ChangePaneForItem uses the tree row as the stack index.
  // The tree's signal is connected later, so the first page is chosen by hand; row 0 is kGeneral,
  // the item BuildTree selects.
  for (EPane pane : TreeOrder()) m_stack->addWidget(m_slots[pane].widget);
  m_stack->setCurrentIndex(0);
  LayOut();

  connect(m_tree, &QTreeWidget::currentItemChanged, this, &COptionsNotebook::CurrentChanged);
  connect(m_okButton, &QPushButton::clicked, this, &COptionsNotebook::SaveChanges);
  connect(m_cancelButton, &QPushButton::clicked, this, &COptionsNotebook::Cancel);
  // Return keeps what is shown: it presses OK, never a pane's button that
  // happened to be made first.
  m_okButton->setDefault(true);
  // On a small screen only the panes scroll: OK and Cancel stay in sight.
  FitDialogToScreen(this, false, true, m_okButton->parentWidget());
  // One size for every pane: the layout would otherwise follow each pane's
  // wishes as it is shown and the dialog would change its height.
  layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
  setFixedSize(size());
}

COptionsNotebook::~COptionsNotebook() = default;

// Adapts a pane class to its slot at compile time. COptionsOptimizer takes the parts,
// COptionsLogging just a parent and flags; a pane whose Load takes no argument must have such a
// Save too. The title is kept as a pointer and translated on use, so it must be a string that
// outlives the dialog, such as a literal.
template <typename Pane>
Pane* COptionsNotebook::AddPane(EPane number, const char* title) {
  Pane* pane = nullptr;
  if constexpr (std::is_constructible_v<Pane, const COptionsNotebookParts&, QWidget*, Qt::WindowFlags>)
    pane = new Pane(m_parts, nullptr, {});
  else
    pane = new Pane(nullptr, {});
  PaneSlot& slot = m_slots[number];
  slot.widget = pane;
  slot.title = title;
  if constexpr (requires { pane->Load(); }) {
    slot.load = [pane](CNq2ConfigurationInterface&) { return pane->Load(); };
    slot.save = [pane](CNq2ConfigurationInterface&) { return pane->Save(); };
  } else {
    slot.load = [pane](CNq2ConfigurationInterface& configuration) { return pane->Load(configuration); };
    slot.save = [pane](CNq2ConfigurationInterface& configuration) { return pane->Save(configuration); };
  }
  slot.restoreDefaults = [pane] { pane->RestoreDefaults(); };
  return pane;
}

// Matches on the translated caption, so a pane has to translate the same source text in the same
// way to be found. Otherwise the result is null and GuardRestoreButtons leaves that pane's button
// as it was.
QPushButton* COptionsNotebook::RestoreButton(EPane pane) const {
  const QString text = TranslatedText(*this, "Restore Defaults");
  for (QPushButton* button : m_slots[pane].widget->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

void COptionsNotebook::GuardRestoreButtons() {
  for (int number = 0; number < kPaneCount; ++number) {
    const EPane pane = static_cast<EPane>(number);
    QPushButton* button = RestoreButton(pane);
    if (!button) continue;
    button->setAutoDefault(false);
    // Without this the pane's own slot would still run on the click, restoring the defaults
    // whatever the user answers.
    disconnect(button, &QPushButton::clicked, m_slots[pane].widget, nullptr);
    connect(button, &QPushButton::clicked, this, [this, pane] { AskToRestoreDefaults(pane); });
  }
}

void COptionsNotebook::AskToRestoreDefaults(EPane pane) {
  const QString question = TranslatedText(*this, "Restore the default settings of \"%1\"?").arg(PaneTitle(pane));
  if (QMessageBox::question(this, TranslatedText(*this, "Options"), question, QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) == QMessageBox::Yes)
    m_slots[pane].restoreDefaults();
}

// Runs in enum order, with one configuration client shared by all panes. S_FALSE counts as loaded,
// so a monitoring pane that found no schedule and shows its defaults is still saved at OK.
void COptionsNotebook::LoadPanes() {
  CNq2ConfigurationInterface configuration(nullptr);
  for (PaneSlot& slot : m_slots) {
    slot.loaded = SUCCEEDED(slot.load(configuration));
    if (!slot.loaded) slot.restoreDefaults();
    // Taken after the defaults are filled in, so it records what the user first sees.
    slot.shownAtLoad = ShownValues(slot.widget);
  }
}

// The text serves for comparing a pane with itself at another time, not for reading. Push buttons
// that cannot be checked are left out, since they hold no setting; for item views the check state
// is added to the cell text, so that ticking a row counts as a change.
QString COptionsNotebook::ShownValues(const QWidget* pane) {
  QStringList values;
  for (const QWidget* field : pane->findChildren<QWidget*>()) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(field)) {
      if (button->isCheckable()) values << QString::number(button->isChecked());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(field)) {
      values << combo->currentText();
    } else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(field)) {
      values << spin->text();
    } else if (const auto* line = qobject_cast<const QLineEdit*>(field)) {
      values << line->text();
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(field); view && view->model()) {
      const QAbstractItemModel& rows = *view->model();
      for (int row = 0; row < rows.rowCount(); ++row)
        for (int column = 0; column < rows.columnCount(); ++column) {
          const QModelIndex cell = rows.index(row, column);
          values << cell.data().toString() << cell.data(Qt::CheckStateRole).toString();
        }
    }
  }
  // The separator, a control character, keeps neighbouring values apart: "1" and "23" would
  // otherwise give the same text as "12" and "3".
  return values.join(QChar(0x1F));
}

void COptionsNotebook::BuildTree() {
  m_tree->setColumnCount(1);
  for (EPane pane : TreeOrder()) {
    auto* item = new QTreeWidgetItem(QStringList(PaneTitle(pane)));
    m_slots[pane].item = item;
    m_tree->addTopLevelItem(item);
  }
  m_tree->setHeaderHidden(true);
  // The panes have no sub-panes: no room kept for branch marks.
  m_tree->setRootIsDecorated(false);
  m_tree->setCurrentItem(m_slots[kGeneral].item);
  // A narrow screen narrows the panes, never the panes' names.
  m_tree->ensurePolished();
  int names = 0;
  for (int row = 0; row < m_tree->topLevelItemCount(); ++row)
    names = std::max(names, m_tree->sizeHintForIndex(m_tree->model()->index(row, 0)).width());
  // The widest name plus the frame on both sides: 160 pixels of text and a frame of 1 give 162.
  // The indentation adds nothing while the root is undecorated.
  m_tree->setMinimumWidth(names + (m_tree->rootIsDecorated() ? m_tree->indentation() : 0) + 2 * m_tree->frameWidth());
}

void COptionsNotebook::LayOut() {
  auto* panes = new CBaseStyleWidget;
  auto* panes_layout = new QHBoxLayout(panes);
  // The dialog's margins are enough: a small screen needs the width.
  panes_layout->setContentsMargins(0, 0, 0, 0);
  panes_layout->addWidget(m_tree);
  panes_layout->addWidget(m_stack);
  auto* buttons = new CBaseStyleWidget;
  auto* buttons_layout = new QHBoxLayout(buttons);
  buttons_layout->addStretch();
  buttons_layout->addWidget(m_okButton, 0, Qt::AlignRight);
  buttons_layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panes);
  layout->addWidget(CreateHorizontalLine());
  layout->addWidget(buttons);
  adjustSize();
}

QString COptionsNotebook::PaneTitle(EPane pane) const { return TranslatedText(*this, m_slots[pane].title); }

// Stops at the first failure that matters; panes saved before it stay saved, and the next OK goes
// through the whole order again. The list of saved panes includes the one that stopped the run,
// but not those whose failure was passed over.
bool COptionsNotebook::SaveAll() {
  m_savedPanes.clear();
  CNq2ConfigurationInterface configuration(nullptr);
  for (EPane pane : SaveOrder()) {
    PaneSlot& slot = m_slots[pane];
    // Settings that could not be read are not known: the defaults shown in
    // their place must not overwrite them.
    if (!slot.loaded) continue;
    const HRESULT result = slot.save(configuration);
    // A pane the user did not change keeps its stored settings whether or
    // not they could be written again (an ordinary account may not write
    // the machine's): its failure is no failure of the user's change.
    if (FAILED(result) && ShownValues(slot.widget) == slot.shownAtLoad) continue;
    m_savedPanes << QString::fromLatin1(slot.title);
    if (FAILED(result)) {
      ShowSaveFailure(pane, result);
      return false;
    }
  }
  return true;
}

void COptionsNotebook::ShowSaveFailure(EPane pane, HRESULT result) {
  m_tree->setCurrentItem(m_slots[pane].item);
  // When the item is already current the tree sends no signal, so the page is also set directly.
  ChangePaneForItem(m_slots[pane].item);
  QMessageBox::warning(this, TranslatedText(*this, "Options"),
                       TranslatedText(*this, "The settings of \"%1\" could not be saved.").arg(PaneTitle(pane)) +
                           QStringLiteral("\n\n") + FailureText(result),
                       QMessageBox::Ok);
}

void COptionsNotebook::SaveChanges() {
  if (SaveAll()) done(QDialog::Accepted);
}

void COptionsNotebook::Cancel() { done(QDialog::Rejected); }

void COptionsNotebook::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem*) { ChangePaneForItem(current); }

// A null item, which the tree reports when nothing is current, leaves the page as it is. The row
// found is the stack index: kLogging is 3 in the enum but sits in row 4.
void COptionsNotebook::ChangePaneForItem(QTreeWidgetItem* item) {
  if (!item) return;
  for (int row = 0; row < kPaneCount; ++row)
    if (m_slots[TreeOrder()[row]].item == item) {
      m_stack->setCurrentIndex(row);
      return;
    }
}
