// The advice tables the cleaning models own (see AdviceTableModels.h).
#include "gui/core/AdviceTableModels.h"

#include <map>
#include <utility>

#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/core/CookieWhitelistKeys.h"
#include "win/core.h"
#include "win/security.h"

namespace {

// Rows of this kind carry a cookie of their own and take part in the white list. AddCountRow's
// case 2 is the same number.
constexpr int kCookieKind = 2;
// The room, in UTF-16 units, given to the account name and to the domain name alike.
constexpr DWORD kAccountNameUnits = 260;

// Fill and SaveCookieWhitelist both make their keys here, so that a cookie saved as kept is found
// again at the next fill.
cookie_whitelist KeyOf(const BrowserCookie& cookie, int browser) {
  return CookieWhitelistKey(cookie, static_cast<uint32_t>(browser));
}

}  // namespace

QString TraceBrowserName(const CTranslatable& translator, int browser) {
  const char* name = nullptr;
  switch (browser) {
    case kCookieBrowserInternetExplorer:
      name = "Internet Explorer";
      break;
    case kCookieBrowserFirefox:
      name = "Firefox";
      break;
    case kCookieBrowserOpera:
      name = "Opera";
      break;
    case kCookieBrowserNetscape:
      name = "Netscape";
      break;
    default:
      // Any other number, such as the 0 of traces that belong to no browser, gives an empty name.
      return {};
  }
  return QString::fromStdU16String(translator.Translate(name));
}

CBrowserAdviceModel::CBrowserAdviceModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

// The leading :: is needed: without it the method would find its own name first and call itself
// without end.
const std::u16string& CBrowserAdviceModel::OperaAllCookiesKey() { return ::OperaAllCookiesKey(); }

std::u16string CBrowserAdviceModel::CookieDomain(const std::u16string& source) {
  return CookieDomainForDisplay(source);
}

// Turns a SID string into "DOMAIN\name". A string that is no SID, or an account the system cannot
// look up, is shown as the SID itself, so the user column is not left blank.
QString CBrowserAdviceModel::UserNameOf(const std::u16string& sid) {
  PSID binary = nullptr;
  if (!ConvertStringSidToSidW(sid.c_str(), &binary)) return QString::fromStdU16String(sid);
  std::vector<WCHAR> name(kAccountNameUnits, 0), domain(kAccountNameUnits, 0);
  DWORD name_size = kAccountNameUnits, domain_size = kAccountNameUnits;
  SID_NAME_USE use = SidTypeUnknown;
  const BOOL found = LookupAccountSidW(nullptr, binary, name.data(), &name_size, domain.data(), &domain_size, &use);
  // The system allocated the binary SID; freeing it before the result is tested covers both ways
  // out.
  LocalFree(binary);
  if (!found) return QString::fromStdU16String(sid);
  // Built from data() so that each name ends at its first null; the vectors themselves are 260
  // units long whatever the name.
  return QString::fromStdU16String(std::u16string(domain.data()) + u'\\' + name.data());
}

// Returns an empty set on failure, which looks the same as an empty white list. A caller to whom
// the difference matters passes a result pointer; without an eraser it receives E_POINTER.
std::set<cookie_whitelist> CBrowserAdviceModel::ReadWhitelist(HRESULT* result) const {
  std::set<cookie_whitelist> whitelist;
  const HRESULT hr = m_eraser ? m_eraser->GetCookieWhitelist(&whitelist) : E_POINTER;
  // Drops whatever a failed call may already have put in.
  if (FAILED(hr)) whitelist.clear();
  if (result) *result = hr;
  return whitelist;
}

// Rebuilds all rows inside one model reset. A user's cookie rows come before the count rows, and
// the advice is kept because BuildEraseRequest takes the cleaning method and browsers from it.
void CBrowserAdviceModel::Fill(const CAllUsersBrowserAdvice& advice) {
  beginResetModel();
  m_advice = advice;
  m_rows.clear();
  bool any_cookies = false;
  for (const UserBrowserAdvice& user : advice.users)
    for (const BrowserCookieList& list : user.cookieLists) any_cookies = any_cookies || !list.cookies.empty();
  // Read once: every cookie row of the fill is judged against the same list.
  const std::set<cookie_whitelist> whitelist = any_cookies ? ReadWhitelist() : std::set<cookie_whitelist>();
  for (const UserBrowserAdvice& user : advice.users) {
    const QString user_name = UserNameOf(user.user);
    for (const BrowserCookieList& list : user.cookieLists) {
      switch (list.browser) {
        case kCookieBrowserInternetExplorer:
          AddCookieRows(user.user, user_name, list.browser, BrowserName(list.browser), list.cookies, whitelist);
          break;
        case kCookieBrowserNetscape:
          AddCookieRows(user.user, user_name, list.browser, BrowserName(list.browser), list.cookies, whitelist);
          break;
        case kCookieBrowserFirefox:
          AddCookieRows(user.user, user_name, list.browser, BrowserName(list.browser), list.cookies, whitelist);
          break;
        case kCookieBrowserOpera: {
          // Opera's cookies are offered as one whole; its key stays the
          // same in every language so that the white list keeps matching.
          std::list<BrowserCookie> all;
          // The key fills all three fields, so nothing translated gets into the white list key. A
          // list with a failed result leaves this empty and ends up as the "0 cookie items" row.
          if (list.result == 0) all.push_back({OperaAllCookiesKey(), OperaAllCookiesKey(), OperaAllCookiesKey()});
          AddCookieRows(user.user, user_name, list.browser, BrowserName(list.browser), all, whitelist);
          break;
        }
        default:
          break;
      }
    }
    for (const TraceItemCount& count : user.itemCounts)
      AddCountRow(user.user, user_name, count.browser, count.kind, count.count);
  }
  endResetModel();
}

// Adds one row for a whole kind of trace, checked from the start. An unknown kind keeps an empty
// text, but its row is still added and its count still enters the totals.
void CBrowserAdviceModel::AddCountRow(const std::u16string& user, const QString& user_name, int browser, int kind,
                                      int count) {
  Row row;
  switch (kind) {
    case 1:
      row.text = Tr(" %1 Cache items Found ");
      break;
    case 2:
      row.text = Tr(" %1 cookie items Found ");
      break;
    case 4:
      row.text = Tr(" %1 History items Found ");
      break;
    case 8:
      row.text = Tr(" %1 Computer History items Found ");
      break;
    case 16:
      row.text = Tr(" %1 Computer MRU items Found ");
      break;
    default:
      break;
  }
  // Skipped for an empty text, where arg would find no place marker and print a warning.
  if (!row.text.isEmpty()) row.text = row.text.arg(count);
  row.browserName = BrowserName(browser);
  row.userName = user_name;
  row.user = user;
  row.browser = browser;
  row.kind = kind;
  row.count = count;
  row.checkState = static_cast<int>(Qt::Checked);
  m_rows.push_back(std::move(row));
}

// Adds a row per cookie, or a single placeholder row when there is none. The fields common to all
// rows are set once in a base row that is copied for each cookie.
void CBrowserAdviceModel::AddCookieRows(const std::u16string& user, const QString& user_name, int browser,
                                        const QString& browser_name, const std::list<BrowserCookie>& cookies,
                                        const std::set<cookie_whitelist>& whitelist) {
  Row base;
  base.browserName = browser_name;
  base.userName = user_name;
  base.user = user;
  base.browser = browser;
  base.kind = kCookieKind;
  if (cookies.empty()) {
    // Stands for no cookie at all: it never enters the white list.
    base.text = Tr(" 0 cookie items Found ");
    base.count = 0;
    base.checkState = static_cast<int>(Qt::Checked);
    m_rows.push_back(std::move(base));
    return;
  }
  const bool opera = browser == kCookieBrowserOpera;
  for (const BrowserCookie& cookie : cookies) {
    Row row = base;
    // Opera's row shows the translated phrase for both name and domain; the untranslated key stays
    // in row.cookie, from which the white list key is made.
    const QString name = opera ? Tr("All Opera Cookies") : QString::fromStdU16String(cookie.first);
    const QString domain = opera ? name : QString::fromStdU16String(CookieDomain(cookie.third));
    // Both filled at once: a cookie name holding "%2" must stay as it is.
    row.text = Tr("cookie found name:  %1 domain: %2").arg(name, domain);
    row.cookie = cookie;
    row.count = 1;
    // Checked means to be erased, so a cookie on the white list starts unchecked.
    row.checkState = static_cast<int>(whitelist.count(KeyOf(cookie, browser)) ? Qt::Unchecked : Qt::Checked);
    m_rows.push_back(std::move(row));
  }
}

// Adds up traces, not rows: a checked row of 12 cache items and three cookie rows, one of them
// unchecked, give a total of 15 and 14 selected.
void CBrowserAdviceModel::CountTraces(int& total, int& selected) const {
  total = 0;
  selected = 0;
  for (const Row& row : m_rows) {
    total += row.count;
    if (row.checkState.toInt() == Qt::Checked) selected += row.count;
  }
}

// Turns the checked rows back into an advice, grouped by user. The maps order the users by SID
// string, not by row, and a user with nothing checked is left out.
void CBrowserAdviceModel::BuildEraseRequest(CAllUsersBrowserAdvice& request) const {
  request.users.clear();
  request.cleaningMethod = m_advice.cleaningMethod;
  request.browsers = m_advice.browsers;
  request.internetExplorerItems = 0;
  std::map<std::u16string, UserBrowserAdvice> users;
  // Cookies are gathered per user and browser, since the request wants one list for each such
  // pair; the rows of one pair all add to the same list.
  std::map<std::pair<std::u16string, int>, BrowserCookieList> cookies;
  for (const Row& row : m_rows) {
    if (row.checkState.toInt() != Qt::Checked) continue;
    if (row.kind == kCookieKind) {
      BrowserCookieList& list = cookies[{row.user, row.browser}];
      list.browser = row.browser;
      list.result = 0;
      list.cookies.push_back(row.cookie);
    } else {
      UserBrowserAdvice& entry = users[row.user];
      entry.user = row.user;
      // Kind comes before browser here, the reverse of AddCountRow's parameters. Both are int, so
      // the compiler would not notice a swap.
      entry.itemCounts.push_back(TraceItemCount{row.kind, row.browser, row.count, 0});
    }
  }
  for (auto& [key, list] : cookies) {
    // Creates the entry for a user who has only cookie rows checked; that is why the SID is set
    // again.
    UserBrowserAdvice& entry = users[key.first];
    entry.user = key.first;
    entry.cookieLists.push_back(std::move(list));
  }
  for (auto& [sid, entry] : users) request.users.push_back(std::move(entry));
}

// Works on the stored list instead of building a new one, so entries for cookies that are not in
// the table survive. Unchecked cookies are added and checked ones removed; if two rows share a
// key, the later row decides.
HRESULT CBrowserAdviceModel::SaveCookieWhitelist() {
  HRESULT hr = S_OK;
  std::set<cookie_whitelist> whitelist = ReadWhitelist(&hr);
  // A list that could not be read is not overwritten with a partial one.
  if (FAILED(hr)) return hr;
  for (const Row& row : m_rows) {
    // The count of 0 marks the placeholder row, whose cookie is empty and must not become a key.
    if (row.kind != kCookieKind || row.count == 0) continue;
    const cookie_whitelist key = KeyOf(row.cookie, row.browser);
    if (row.checkState.toInt() != Qt::Checked)
      whitelist.insert(key);
    else
      whitelist.erase(key);
  }
  // The eraser cannot be null here: ReadWhitelist would have reported E_POINTER and ended the
  // method above.
  return m_eraser->SetCookieWhitelist(whitelist);
}

// A table's cells have no children, so any valid parent has no rows.
int CBrowserAdviceModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CBrowserAdviceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CBrowserAdviceModel::data(const QModelIndex& index, int role) const {
  // Guards the vector access below against an index that points past the present rows.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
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
  if (role == Qt::CheckStateRole && index.column() == 0) return row.checkState;
  return {};
}

// Lets a view change the check mark and nothing else. Other roles and rows out of range return
// false, which tells the view that nothing was stored.
bool CBrowserAdviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount()) return false;
  Row& row = m_rows[static_cast<size_t>(index.row())];
  // An invalid variant means a row without a check box; an edit must not give it one.
  if (!row.checkState.isValid()) return false;
  // Stores only two states: a partially checked value, too, becomes unchecked.
  row.checkState = value.toInt() == Qt::Checked ? static_cast<int>(Qt::Checked) : static_cast<int>(Qt::Unchecked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags CBrowserAdviceModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags base = CNq2TableModelBase::flags(index);
  // Only the first column has a check box, matching the column for which data returns a check
  // state.
  if (index.isValid() && index.column() == 0 && index.row() < rowCount()) base |= Qt::ItemIsUserCheckable;
  return base;
}

QVariant CBrowserAdviceModel::headerData(int section, Qt::Orientation orientation, int role) const {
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
  // Row headers, other roles and further columns are left to the base model.
  return CNq2TableModelBase::headerData(section, orientation, role);
}
