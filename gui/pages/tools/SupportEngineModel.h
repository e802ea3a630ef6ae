// The list of problems a self-diagnostics scan found, with the user's
// choice of the ones to repair: one row per problem, its name shown, a
// check box on the repairable ones. It owns the engine and writes the
// scan's and the repairs' logs into the support log of the dialog.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>

#include "gui/support/SupportEngine.h"

class IController;

class CSupportEngineModel : public QAbstractListModel, public CTranslatable {
  Q_OBJECT

 public:
  // `log` is the dialog's support log; it outlives the model. A repair that
  // needs a restart asks `controller` for the final action "reboot".
  CSupportEngineModel(IController& controller, QString* log, QObject* parent);
  // The same over the installation in `program_folder`.
  CSupportEngineModel(IController& controller, QString* log, QObject* parent, std::u16string program_folder);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void ProblemsFound(int count);
  // A repair run left problems unrepaired: their names, and the run's log,
  // which says why.
  void RepairsFailed(const QStringList& names, const QString& log);

 public slots:
  void ScanForProblems();
  void FixProblems();

 private:
  IController& m_controller;
  CSupportEngine m_engine;
  CSupportEngine::EntryList m_problems;
  QSet<CSupportEngine::CEntry*> m_selection;
  QString* m_log;
  bool m_repairing = false;
};
