// The outcome of an erase run (see BrowserResultsModel.h).
#include "gui/pages/privacy/BrowserResultsModel.h"

#include "gui/core/AdviceTableModels.h"

// Turns the results of an erase run into finished display rows. Fill is the one entry point: it
// has AddRow translate and format each result, and data then just looks the text up. Row texts
// therefore keep the language they were built in until the next Fill, while headers are translated
// on each request.
CBrowserResultsModel::CBrowserResultsModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

int CBrowserResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CBrowserResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CBrowserResultsModel::data(const QModelIndex& index, int role) const {
  // The row is checked before the cast below, which would turn a negative row into a huge index.
  if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 || index.row() >= rowCount()) return {};
  const ResultRow& row = m_rows[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return row.text;
    case 1:
      return row.browserName;
    case 2:
      return row.userName;
    default:
      return {};
  }
}

QVariant CBrowserResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    switch (section) {
      case 0:
        return Tr("Traces");
      case 1:
        return Tr("Browser");
      case 2:
        return Tr("User");
      default:
        break;
    }
  }
  return CNq2TableModelBase::headerData(section, orientation, role);
}

void CBrowserResultsModel::Fill(const std::list<TraceResult>& results) {
  // The reset pair must enclose the rebuild, so that views drop their old indexes before the rows
  // change.
  beginResetModel();
  m_results = results;
  m_rows.clear();
  for (const TraceResult& result : results)
    AddRow(CBrowserAdviceModel::UserNameOf(result.user), result.browser, result.kind, result.countBefore,
           result.countAfter);
  endResetModel();
}

void CBrowserResultsModel::AddRow(const QString& user_name, int browser, int kind, uint32_t before, uint32_t after) {
  ResultRow row;
  row.browserName = TraceBrowserName(*this, browser);
  row.userName = user_name;
  // The counts are unsigned: 10 before and 3 after give 7, but 3 before and 10 after would wrap
  // round, so that case counts as 0.
  row.erased = before > after ? static_cast<int>(before - after) : 0;
  // An unlisted kind still gets a row, with an empty text.
  switch (kind) {
    case 1:
      row.text = Tr("%1 Cache items before, %2 after");
      break;
    case 2:
      row.text = Tr("%1 cookie items before, %2 after");
      break;
    case 4:
      row.text = Tr("%1 History items before, %2 after");
      break;
    case 8:
      row.text = Tr("%1 Computer History items before, %2 after");
      break;
    case 16:
      row.text = Tr("%1 Computer MRU items before, %2 after");
      break;
    default:
      break;
  }
  // Both numbers go in with one call: 12 and 0 give "12 Cache items before, 0 after".
  if (!row.text.isEmpty()) row.text = row.text.arg(QString::number(before), QString::number(after));
  m_rows.push_back(std::move(row));
}

void CBrowserResultsModel::TotalErased(int& total) const {
  total = 0;
  for (const ResultRow& row : m_rows) total += row.erased;
}
