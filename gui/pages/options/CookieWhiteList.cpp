// The cookie white list's model and table (see CookieWhiteList.h).
#include "gui/pages/options/CookieWhiteList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/core/AdviceTableModels.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/pages/options/OptionsTexts.h"

namespace {

// Keeps the white list in two forms, a vector that gives the rows their order and a set that finds
// duplicates, and shows it in a table through a sort proxy. The widget passes changes to the
// model, and the model's signals for added and removed cookies go out again as the widget's own.
// Selected rows are proxy rows and are mapped to model rows before the model sees them. The
// header's layout is restored during construction and saved on destruction.
constexpr char kHeadersGroup[] = "Table Headers";
constexpr char kHeaderValue[] = "Browser Cookie White List";

}  // namespace

CCookieWhiteListModel::CCookieWhiteListModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

int CCookieWhiteListModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }

int CCookieWhiteListModel::columnCount(const QModelIndex&) const { return 3; }

QVariant CCookieWhiteListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const cookie_whitelist& cookie = m_rows[index.row()];
  // One particular record stands for all of Opera's cookies; it shows the same label as name and
  // as domain instead of its stored text.
  const bool opera_all = cookie == OperaAllCookiesEntry();
  switch (index.column()) {
    case 0:
      return TraceBrowserName(*this, static_cast<int>(cookie.browser));
    case 1:
      return opera_all ? TranslatedText(*this, "All Opera Cookies") : QString::fromStdU16String(cookie.first);
    case 2:
      // Internet Explorer's records hold the raw source text; the other
      // browsers' hold what is shown.
      if (opera_all) return TranslatedText(*this, "All Opera Cookies");
      return QString::fromStdU16String(
          cookie.browser == kCookieBrowserInternetExplorer ? CookieDomainForDisplay(cookie.second) : cookie.second);
    default:
      return {};
  }
}

QVariant CCookieWhiteListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    switch (section) {
      case 0:
        return TranslatedText(*this, "Browser");
      case 1:
        return TranslatedText(*this, "Name");
      case 2:
        return TranslatedText(*this, "Domain");
      default:
        break;
    }
  }
  return CNq2TableModelBase::headerData(section, orientation, role);
}

// Refuses every edit; the list changes only through the methods below.
bool CCookieWhiteListModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

// Calls Qt's base version directly, passing over CNq2TableModelBase: a valid cell can be selected
// but not edited.
Qt::ItemFlags CCookieWhiteListModel::flags(const QModelIndex& index) const { return QAbstractItemModel::flags(index); }

// Replaces the whole list, with rows in the set's order. It emits no signal for single cookies, so
// a caller that must announce the change does so itself, as OnRemoveAll does.
void CCookieWhiteListModel::SetCookies(const CookieWhitelistSet& cookies) {
  beginResetModel();
  m_rows.assign(cookies.begin(), cookies.end());
  m_index = cookies;
  endResetModel();
}

void CCookieWhiteListModel::GetCookies(CookieWhitelistSet& cookies) const {
  cookies.clear();
  cookies.insert(m_rows.begin(), m_rows.end());
}

void CCookieWhiteListModel::AddCookie(const std::u16string& name, const std::u16string& domain, uint32_t browser) {
  const cookie_whitelist cookie{name, domain, browser};
  // Adding the same name, domain and browser twice leaves one row and sends one signal.
  if (m_index.count(cookie)) return;
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  m_rows.push_back(cookie);
  m_index.insert(cookie);
  endInsertRows();
  // Sent after the insertion is finished, so that a receiver finds the new row in place.
  emit CookieAddedToWhiteList(cookie);
}

// Removes the given rows in one pass and one reset. Of three rows, {1} keeps rows 0 and 2 and
// sends one signal; numbers outside the list match nothing.
void CCookieWhiteListModel::RemoveRowsAt(const std::set<int>& rows) {
  std::vector<cookie_whitelist> kept;
  for (int row = 0; row < rowCount(); ++row) {
    const cookie_whitelist cookie = m_rows[row];
    if (!rows.count(row)) {
      kept.push_back(cookie);
      continue;
    }
    m_index.erase(cookie);
    // At this point m_rows still holds the old rows and the loop is still reading them, so a
    // receiver must not change the model; the shortened list takes over only after the loop.
    emit CookieRemovedFromWhiteList(cookie);
  }
  beginResetModel();
  m_rows = std::move(kept);
  endResetModel();
}

CookieWhitelistSet CCookieWhiteListModel::GetCookiesAt(const std::set<int>& rows) const {
  CookieWhitelistSet cookies;
  for (int row : rows)
    if (row >= 0 && row < rowCount()) cookies.insert(m_rows[row]);
  return cookies;
}

// Both buttons are made even for a read-only list, so that UpdateButtons and the accessors always
// have them to work on.
CBrowserCookieWhiteList::CBrowserCookieWhiteList(bool editable, QSettings* settings, QWidget* parent)
    : QWidget(parent),
      CTranslatable(kProgramTranslationContext),
      m_settings(settings),
      m_table(new QTableView(this)),
      m_proxy(new QSortFilterProxyModel(this)),
      m_model(new CCookieWhiteListModel(this)),
      m_removeButton(new QPushButton(TranslatedText(*this, "Remove"), this)),
      m_removeAllButton(new QPushButton(TranslatedText(*this, "Remove All"), this)) {
  m_proxy->setSourceModel(m_model);
  m_table->setModel(m_proxy);
  m_table->setMaximumHeight(100);
  m_table->setTabKeyNavigation(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setGridStyle(Qt::NoPen);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->verticalHeader()->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_table);
  if (editable) {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_removeButton);
    buttons->addWidget(m_removeAllButton);
    layout->addLayout(buttons);
    connect(m_removeButton, &QPushButton::clicked, this, &CBrowserCookieWhiteList::OnRemove);
    connect(m_removeAllButton, &QPushButton::clicked, this, &CBrowserCookieWhiteList::OnRemoveAll);
    // Has to follow setModel, which gives the table the selection model connected here.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CBrowserCookieWhiteList::UpdateButtons);
  } else {
    // Without a layout to place them, the buttons would otherwise appear over the table's corner
    // along with the widget.
    m_removeButton->hide();
    m_removeAllButton->hide();
  }
  connect(m_model, &CCookieWhiteListModel::CookieAddedToWhiteList, this,
          &CBrowserCookieWhiteList::CookieAddedToWhiteList);
  connect(m_model, &CCookieWhiteListModel::CookieRemovedFromWhiteList, this,
          &CBrowserCookieWhiteList::CookieRemovedFromWhiteList);
  // Runs after setModel, because the saved state is applied to header sections that must already
  // exist.
  LoadSettings();
  // Wide enough for a browser's or a cookie's name, so that the rows,
  // sized to their contents, keep to one line.
  KeepColumnsFitted(m_table);
}

// The table is still alive here, as child widgets are deleted later, in QWidget's destructor. The
// settings object, if given, must outlive this widget.
CBrowserCookieWhiteList::~CBrowserCookieWhiteList() { SaveSettings(); }

void CBrowserCookieWhiteList::LoadSettings() {
  // Without settings (a widget on its own) the header stays as built.
  QSettings* settings = m_settings;
  if (!settings) return;
  settings->beginGroup(kHeadersGroup);
  const QVariant state = settings->value(kHeaderValue);
  // With no stored state, as on a first run, the header keeps its built layout.
  if (state.isValid()) m_table->horizontalHeader()->restoreState(state.toByteArray());
  settings->endGroup();
}

void CBrowserCookieWhiteList::SaveSettings() {
  QSettings* settings = m_settings;
  if (!settings) return;
  settings->beginGroup(kHeadersGroup);
  settings->setValue(kHeaderValue, m_table->horizontalHeader()->saveState());
  settings->endGroup();
}

void CBrowserCookieWhiteList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows skip this; SetCookies and AddCookies fit the rows again when they change the
  // contents.
  if (m_sizedOnShow) return;
  m_table->resizeRowsToContents();
  m_sizedOnShow = true;
}

void CBrowserCookieWhiteList::SetCookies(const CookieWhitelistSet& cookies) {
  m_model->SetCookies(cookies);
  UpdateButtons();
  m_table->resizeRowsToContents();
}

void CBrowserCookieWhiteList::GetCookies(CookieWhitelistSet& cookies) const { m_model->GetCookies(cookies); }

void CBrowserCookieWhiteList::AddCookies(const CookieWhitelistSet& cookies) {
  // The model skips cookies it already has, so signals go out only for those that are really new.
  for (const cookie_whitelist& cookie : cookies) m_model->AddCookie(cookie.first, cookie.second, cookie.browser);
  UpdateButtons();
  m_table->resizeRowsToContents();
}

// Takes one index for each selected row and maps it to the source. If the proxy shows model row 2
// at the top, selecting the top row gives 2.
std::set<int> CBrowserCookieWhiteList::SelectedModelRows() const {
  std::set<int> rows;
  for (const QModelIndex& index : m_table->selectionModel()->selectedRows(0))
    rows.insert(m_proxy->mapToSource(index).row());
  return rows;
}

CookieWhitelistSet CBrowserCookieWhiteList::GetSelectedCookies() const {
  return m_model->GetCookiesAt(SelectedModelRows());
}

void CBrowserCookieWhiteList::OnRemove() {
  m_model->RemoveRowsAt(SelectedModelRows());
  // The model's reset clears the selection without a selectionChanged signal, so the buttons have
  // to be updated by hand.
  UpdateButtons();
}

void CBrowserCookieWhiteList::OnRemoveAll() {
  m_model->SetCookies({});
  UpdateButtons();
  // One signal stands for the whole clearing, sent when the list is already empty; it is sent even
  // if there was nothing to remove.
  emit AllCookiesRemovedFromWhiteList();
}

// An empty list turns both buttons off; rows without a selection leave only "Remove All" on.
void CBrowserCookieWhiteList::UpdateButtons() {
  const bool any = m_model->rowCount() > 0;
  m_removeAllButton->setEnabled(any);
  m_removeButton->setEnabled(any && m_table->selectionModel()->hasSelection());
}
