#include "gui/pages/options/OptionsNotebook.h"

#include <QHBoxLayout>
#include <QLayout>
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

const std::array<COptionsNotebook::EPane, COptionsNotebook::kPaneCount>& COptionsNotebook::TreeOrder() {
  static const std::array<EPane, kPaneCount> order = {kGeneral,   kHealthMonitor, kUpdate,  kSystemResource,
                                                      kLogging,   kDuplicate,     kCleaner, kRecycler,
                                                      kProtector, kOptimizer};
  return order;
}

const std::array<COptionsNotebook::EPane, COptionsNotebook::kPaneCount>& COptionsNotebook::SaveOrder() {
  static const std::array<EPane, kPaneCount> order = {kHealthMonitor, kUpdate,  kGeneral,  kSystemResource, kLogging,
                                                      kOptimizer,     kCleaner, kRecycler, kDuplicate,      kProtector};
  return order;
}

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
  BuildTree();
  for (EPane pane : TreeOrder()) m_stack->addWidget(m_slots[pane].widget);
  m_stack->setCurrentIndex(0);
  LayOut();

  connect(m_tree, &QTreeWidget::currentItemChanged, this, &COptionsNotebook::CurrentChanged);
  connect(m_okButton, &QPushButton::clicked, this, &COptionsNotebook::SaveChanges);
  connect(m_cancelButton, &QPushButton::clicked, this, &COptionsNotebook::Cancel);
  // On a small screen only the panes scroll: OK and Cancel stay in sight.
  FitDialogToScreen(this, false, true, m_okButton->parentWidget());
  // One size for every pane: the layout would otherwise follow each pane's
  // wishes as it is shown and the dialog would change its height.
  layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
  setFixedSize(size());
}

COptionsNotebook::~COptionsNotebook() = default;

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

void COptionsNotebook::LoadPanes() {
  CNq2ConfigurationInterface configuration(nullptr);
  for (PaneSlot& slot : m_slots) {
    slot.loaded = SUCCEEDED(slot.load(configuration));
    if (!slot.loaded) slot.restoreDefaults();
  }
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

bool COptionsNotebook::SaveAll() {
  m_savedPanes.clear();
  CNq2ConfigurationInterface configuration(nullptr);
  for (EPane pane : SaveOrder()) {
    PaneSlot& slot = m_slots[pane];
    // Settings that could not be read are not known: the defaults shown in
    // their place must not overwrite them.
    if (!slot.loaded) continue;
    const HRESULT result = slot.save(configuration);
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

void COptionsNotebook::ChangePaneForItem(QTreeWidgetItem* item) {
  if (!item) return;
  for (int row = 0; row < kPaneCount; ++row)
    if (m_slots[TreeOrder()[row]].item == item) {
      m_stack->setCurrentIndex(row);
      return;
    }
}
