// The self-diagnostics problem list (see SupportEngineModel.h).
#include "gui/pages/tools/SupportEngineModel.h"

#include "gui/core/Controller.h"
#include "gui/foundation/Translation.h"

namespace {

// The controller's final action that restarts the computer.
constexpr int kFinalActionReboot = 1;

}  // namespace

CSupportEngineModel::CSupportEngineModel(IController& controller, QString* log, QObject* parent)
    : QAbstractListModel(parent), CTranslatable(kProgramTranslationContext), m_controller(controller), m_log(log) {}

CSupportEngineModel::CSupportEngineModel(IController& controller, QString* log, QObject* parent,
                                         std::u16string program_folder)
    : QAbstractListModel(parent),
      CTranslatable(kProgramTranslationContext),
      m_controller(controller),
      m_engine(std::move(program_folder)),
      m_log(log) {}

int CSupportEngineModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_problems.size()); }

QVariant CSupportEngineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || m_problems.isEmpty() || index.row() >= m_problems.size()) return {};
  CSupportEngine::CEntry* entry = m_problems[index.row()];
  if (role == Qt::DisplayRole) return entry->GetName();
  if (role == Qt::CheckStateRole) return entry->CanFix() && m_selection.contains(entry) ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool CSupportEngineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole) return QAbstractListModel::setData(index, value, role);
  if (!index.isValid() || index.row() >= m_problems.size()) return false;
  CSupportEngine::CEntry* entry = m_problems[index.row()];
  if (value.toInt() == Qt::Checked)
    m_selection.insert(entry);
  else
    m_selection.remove(entry);
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags CSupportEngineModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= m_problems.size()) return Qt::ItemIsEnabled;
  const Qt::ItemFlags base = QAbstractListModel::flags(index);
  if (m_problems[index.row()]->CanFix()) return base | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
  return base & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}

void CSupportEngineModel::ScanForProblems() {
  // A scan would change the list under a repair run that waits for the
  // worker: the click is ignored until the run has its results.
  if (m_repairing) return;
  beginResetModel();
  m_problems.clear();
  m_selection.clear();
  m_log->clear();
  *m_log += QStringLiteral("\n\nStarting the scan:\n");
  for (CSupportEngine::CEntry* entry : m_engine.GetEntries()) {
    if (!entry->Check(*m_log)) continue;
    m_problems.append(entry);
    if (entry->CanFix()) m_selection.insert(entry);
  }
  endResetModel();
  emit ProblemsFound(static_cast<int>(m_problems.size()));
}

void CSupportEngineModel::FixProblems() {
  if (m_repairing) return;
  m_repairing = true;
  CSupportEngine::EntryList kept;
  for (CSupportEngine::CEntry* entry : m_problems)
    if (!m_selection.contains(entry)) kept.append(entry);
  // The repairs in list order, so that the failed ones keep it.
  CSupportEngine::EntryList selected;
  for (CSupportEngine::CEntry* entry : m_problems)
    if (m_selection.contains(entry)) selected.append(entry);

  *m_log += QStringLiteral("\n\nStarting fixing found problems:\n");
  CSupportEngine::EntryList failed;
  bool restart = false;
  const qsizetype log_start = m_log->size();
  m_engine.Repair(selected, restart, failed, *m_log);

  beginResetModel();
  m_problems = kept + failed;
  m_selection = QSet<CSupportEngine::CEntry*>(failed.begin(), failed.end());
  endResetModel();
  m_repairing = false;
  // The count shown beside the list follows what is left of it.
  emit ProblemsFound(static_cast<int>(m_problems.size()));
  if (!failed.isEmpty()) {
    QStringList names;
    for (CSupportEngine::CEntry* entry : failed) names.append(entry->GetName());
    emit RepairsFailed(names, m_log->mid(log_start).trimmed());
  }

  if (restart) {
    const QString message =
        TranslateText(*this, "A computer reboot is required to complete the Calvorix %1 repair").arg("2.0");
    m_controller.RequestFinalAction(message.toStdU16String(), kFinalActionReboot);
  }
}
