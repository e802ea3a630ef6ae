// The registry findings table (CleanRegistryAdviceModel.h).
#include "gui/core/CleanRegistryAdviceModel.h"

#include <algorithm>
#include <array>

namespace {

// Turns the cleaner's advice, a set of lists, into a flat table with a check mark per row, and
// turns the checked rows back into an advice. Each row remembers the index of its list, which
// makes the way back possible. The advice as it was set is kept beside the rows and does not
// follow later checks or removals. Changes to many rows go through a model reset, a single check
// through dataChanged, and both bring the cached count of checked rows up to date first.
QString Text(const CTranslatable& texts, const char* source) {
  return QString::fromStdU16String(TranslateString(texts, source));
}

}  // namespace

CCleanRegistryAdviceModel::CCleanRegistryAdviceModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

// Flattens the lists in order and drops earlier check marks. Lists of 2, 0 and 3 findings give
// five rows with categories 0, 0, 2, 2, 2.
void CCleanRegistryAdviceModel::SetAdvice(const CRegCleanerAdvice& advice) {
  beginResetModel();
  m_advice = advice;
  m_rows.clear();
  std::size_t total = 0;
  for (const auto& list : advice.lists) total += list.size();
  m_rows.reserve(total);
  for (std::size_t category = 0; category < advice.lists.size(); ++category)
    for (const RegistryIssue& issue : advice.lists[category])
      m_rows.push_back({issue, static_cast<DWORD>(category), true});
  // Counted before the reset ends, because views and other listeners react to endResetModel and
  // may ask for the count at once.
  RecountChecked();
  endResetModel();
}

// Rebuilds the lists from the row categories, so lists without a checked row stay empty. The range
// test keeps a category beyond the last list from writing outside them.
CRegCleanerAdvice CCleanRegistryAdviceModel::GetCheckedAdvice() const {
  CRegCleanerAdvice checked;
  for (const RegistryAdviceRow& row : m_rows)
    if (row.checked && row.category < checked.lists.size()) checked.lists[row.category].push_back(row.issue);
  return checked;
}

// A full reset makes attached views read everything again, and they lose their selection and
// current row.
void CCleanRegistryAdviceModel::SetAllChecked(bool checked) {
  beginResetModel();
  for (RegistryAdviceRow& row : m_rows) row.checked = checked;
  RecountChecked();
  endResetModel();
}

void CCleanRegistryAdviceModel::CheckAll() { SetAllChecked(true); }
void CCleanRegistryAdviceModel::UncheckAll() { SetAllChecked(false); }

void CCleanRegistryAdviceModel::SetCheckable(bool checkable) {
  // Without a real change there is no reset, which would cost the views their selection for
  // nothing.
  if (checkable == m_checkable) return;
  beginResetModel();
  m_checkable = checkable;
  endResetModel();
}

// Every change to the rows or their marks must be followed by this, or CheckedCount() goes stale.
void CCleanRegistryAdviceModel::RecountChecked() {
  m_checkedCount =
      static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const auto& r) { return r.checked; }));
}

// Takes the rows out of the table only; Advice() still returns the removed findings.
void CCleanRegistryAdviceModel::RemoveCheckedRows() {
  beginResetModel();
  std::erase_if(m_rows, [](const RegistryAdviceRow& row) { return row.checked; });
  RecountChecked();
  endResetModel();
}

// Asks the rows themselves, not the cached count. An empty table also gives true.
bool CCleanRegistryAdviceModel::NoneChecked() const {
  return std::none_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r.checked; });
}

QString CCleanRegistryAdviceModel::ActionText(DWORD flags) const {
  // Translated once and kept for the rest of the run.
  static const std::array<QString, 5> texts{Text(*this, "OK"), Text(*this, "Delete invalid key"),
                                            Text(*this, "Delete invalid subkeys"), Text(*this, "Delete invalid values"),
                                            Text(*this, "Set new values")};
  switch (flags) {
    case 0:
      return texts[0];
    case kDeleteKey:
      return texts[1];
    case kDeleteSubkeys:
      return texts[2];
    case kDeleteValues:
      return texts[3];
    case kReplaceValues:
      return texts[4];
    default:
      return {};
  }
}

int CCleanRegistryAdviceModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CCleanRegistryAdviceModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CCleanRegistryAdviceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const RegistryAdviceRow& row = m_rows[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case ColumnPath:
        return QString::fromStdU16String(row.issue.key_path);
      case ColumnAccount:
        return QString::fromStdU16String(row.issue.account);
      case ColumnStatus:
        return ActionText(row.issue.actions.flags);
      default:
        return {};
    }
  }
  if (role == Qt::CheckStateRole && m_checkable && index.column() == ColumnPath)
    return row.checked ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool CCleanRegistryAdviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != Qt::CheckStateRole) return false;
  // Only Qt::Checked sets the mark; a partial check, or a value that is no number, clears it.
  m_rows[static_cast<std::size_t>(index.row())].checked = value.toInt() == Qt::Checked;
  // Done before the signal, so a listener that asks for the count gets the new one.
  RecountChecked();
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags CCleanRegistryAdviceModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = CNq2TableModelBase::flags(index);
  // The same condition as for the check state in data(). Keep the two in step, or a box is drawn
  // that cannot be clicked.
  if (m_checkable && index.isValid() && index.column() == ColumnPath) result |= Qt::ItemIsUserCheckable;
  return result;
}

QVariant CCleanRegistryAdviceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    // Translated at the first request and kept for the rest of the run.
    static const std::array<QString, ColumnCount> headers{Text(*this, "Path"), Text(*this, "Account"),
                                                          Text(*this, "Status")};
    if (section >= 0 && section < ColumnCount) return headers[static_cast<std::size_t>(section)];
    return {};
  }
  return CNq2TableModelBase::headerData(section, orientation, role);
}
