// COptionsNotebook: the modal "Options" dialog: ten panes behind a flat
// list of their names. Every opening builds the panes afresh and loads them
// in a fixed order (a pane that cannot load shows its defaults); OK saves
// them in another fixed order. A pane whose settings could not be read is
// not saved, so its defaults never replace what is stored. A save that
// fails stops the sequence, names the pane and keeps the dialog open.
#pragma once

#include <QDialog>
#include <QStringList>
#include <array>
#include <functional>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CNq2ConfigurationInterface;
class COptionsCleaner;
class COptionsDuplicate;
class COptionsGeneral;
class COptionsHealthMonitor;
class COptionsLogging;
class COptionsOptimizer;
class COptionsProtector;
class COptionsRecycler;
class COptionsSystemResource;
class COptionsUpdatePane;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class COptionsNotebook : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // The panes in member order, which is also the load order.
  enum EPane {
    kUpdate,
    kGeneral,
    kSystemResource,
    kLogging,
    kOptimizer,
    kCleaner,
    kRecycler,
    kProtector,
    kDuplicate,
    kHealthMonitor,
    kPaneCount
  };
  // The tree rows (stack indices) and the save order, as pane numbers.
  static const std::array<EPane, kPaneCount>& TreeOrder();
  static const std::array<EPane, kPaneCount>& SaveOrder();

  COptionsNotebook(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsNotebook() override;

  // The tree text of a pane.
  QString PaneTitle(EPane pane) const;
  QWidget* Pane(EPane pane) const { return m_slots[pane].widget; }
  // Whether the pane's Load succeeded when the notebook opened.
  bool PaneLoaded(EPane pane) const { return m_slots[pane].loaded; }
  // The panes whose Save ran at the last OK, in order.
  const QStringList& SavedPanes() const { return m_savedPanes; }
  // The panes as the last save went: false when one failed, which the
  // dialog then shows.
  bool SaveAll();

  QTreeWidget* Tree() const { return m_tree; }
  QStackedWidget* Stack() const { return m_stack; }
  QPushButton* OkButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  // The pane's "Restore Defaults" button, if it has one.
  QPushButton* RestoreButton(EPane pane) const;

  COptionsGeneral* GeneralPane() const { return m_general; }
  COptionsLogging* LoggingPane() const { return m_logging; }
  COptionsCleaner* CleanerPane() const { return m_cleaner; }
  COptionsHealthMonitor* HealthMonitorPane() const { return m_healthMonitor; }

 public slots:
  void SaveChanges();
  void Cancel();
  void CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void ChangePaneForItem(QTreeWidgetItem* item);

 private:
  struct PaneSlot {
    QWidget* widget = nullptr;
    const char* title = nullptr;
    std::function<HRESULT(CNq2ConfigurationInterface&)> load;
    std::function<HRESULT(CNq2ConfigurationInterface&)> save;
    std::function<void()> restoreDefaults;
    QTreeWidgetItem* item = nullptr;
    bool loaded = false;
    // What the pane showed once loaded: a pane shown unchanged at OK is
    // one the user did not touch.
    QString shownAtLoad;
  };
  template <typename Pane>
  Pane* AddPane(EPane number, const char* title);
  void LoadPanes();
  void BuildTree();
  void LayOut();
  void ShowSaveFailure(EPane pane, HRESULT result);
  // Every value the pane's fields show, as one text.
  static QString ShownValues(const QWidget* pane);
  // Every pane's "Restore Defaults" asks before it puts anything back.
  void GuardRestoreButtons();
  void AskToRestoreDefaults(EPane pane);

  COptionsNotebookParts m_parts;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
  QTreeWidget* m_tree;
  QStackedWidget* m_stack;
  COptionsUpdatePane* m_update = nullptr;
  COptionsGeneral* m_general = nullptr;
  COptionsSystemResource* m_systemResource = nullptr;
  COptionsLogging* m_logging = nullptr;
  COptionsOptimizer* m_optimizer = nullptr;
  COptionsCleaner* m_cleaner = nullptr;
  COptionsRecycler* m_recycler = nullptr;
  COptionsProtector* m_protector = nullptr;
  COptionsDuplicate* m_duplicate = nullptr;
  COptionsHealthMonitor* m_healthMonitor = nullptr;
  std::array<PaneSlot, kPaneCount> m_slots;
  QStringList m_savedPanes;
};
