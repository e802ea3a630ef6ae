/*
 * Fills a pane with two cookie lists, the upper holding what the last trace analysis found and the
 * lower what is to be kept. The upper list is derived: ShowAvailableCookies computes it again from
 * the controller's advice less the kept set after a scan, an addition or a removal. The kept list
 * is the state that Load reads and Save writes back. The pane is registered as a view while it
 * lives, so the end of a rescan reaches it through TraceAdviceReady.
 */
#include "gui/pages/options/OptionsProtector.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/core/TracesArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/View.h"
#include "gui/pages/options/CookieWhiteList.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/errors.h"

COptionsProtector::COptionsProtector(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_traces(parts.traces),
      m_unregisterView(parts.unregisterView),
      m_available(new CBrowserCookieWhiteList(false, &parts.settings)),
      m_keep(new CBrowserCookieWhiteList(true, &parts.settings)),
      m_scanButton(new QPushButton(TranslatedText(*this, "Scan"))),
      m_addButton(new QPushButton(TranslatedText(*this, "Add"))) {
  // Both callbacks are optional and tested before use; the one for leaving is stored because the
  // destructor needs it.
  if (parts.registerView) parts.registerView(this);
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Erase All Traces"));
  auto* heading = new QGridLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Configure advanced settings")), 0, 0);
  heading->addWidget(NewLearnMoreLink("OptionsProtectorLearnMore"), 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);
  layout->addSpacing(10);
  // Each list is named by its caption, whose key reaches it.
  const auto caption = [](const QString& text, CBrowserCookieWhiteList* list) {
    auto* label = new CAccLabel(text);
    label->setBuddy(list->Table());
    // The expression drops a closing colon and the blanks before it, so "Available cookies :" is
    // announced as "Available cookies".
    list->Table()->setAccessibleName(QString(text).remove(QRegularExpression(u"\\s*:$"_qs)));
    return label;
  };
  QLabel* available = caption(TranslatedText(*this, "Available cookies :"), m_available);
  layout->addWidget(available, 0, Qt::AlignLeft);
  layout->addWidget(m_available);
  auto* add_row = new QHBoxLayout;
  add_row->addStretch();
  add_row->addWidget(m_addButton);
  layout->addLayout(add_row);
  QLabel* keep = caption(TranslatedText(*this, "Always keep cookies :"), m_keep);
  layout->addWidget(keep, 0, Qt::AlignLeft);
  layout->addWidget(m_keep);
  layout->addSpacing(20);
  auto* scan_row = new QHBoxLayout;
  scan_row->addWidget(m_scanButton);
  scan_row->addStretch();
  layout->addLayout(scan_row);
  layout->addSpacing(10);
  connect(m_scanButton, &QPushButton::clicked, this, &COptionsProtector::Refresh);
  connect(m_addButton, &QPushButton::clicked, this, &COptionsProtector::OnAdd);
  // Heard once the removal is over: the kept list announces each row while
  // it still holds it.
  connect(m_keep, &CBrowserCookieWhiteList::CookieRemovedFromWhiteList, this, &COptionsProtector::ShowAvailableCookies,
          Qt::QueuedConnection);
  connect(m_keep, &CBrowserCookieWhiteList::AllCookiesRemovedFromWhiteList, this,
          &COptionsProtector::ShowAvailableCookies);
}

COptionsProtector::~COptionsProtector() {
  // Ends the registration made in the constructor, so that no analysis is reported to a destroyed
  // pane.
  if (m_unregisterView) m_unregisterView(this);
}

HRESULT COptionsProtector::Load() {
  CAllUsersBrowserAdvice advice;
  // The advice fetched here only shows whether an analysis is ready, since ShowAvailableCookies
  // fetches it again. Having none is no failure: the upper list then stays as it is and the kept
  // cookies are still loaded.
  if (m_traces.GetTraceAdvice(&advice) == S_OK) static_cast<IView*>(this)->TraceAdviceReady();
  CookieWhitelistSet kept;
  if (HRESULT hr = m_traces.GetCookieWhitelist(&kept); FAILED(hr)) return hr;
  m_keep->SetCookies(kept);
  return S_OK;
}

HRESULT COptionsProtector::Save() {
  CookieWhitelistSet kept;
  m_keep->GetCookies(kept);
  // A refused write comes back to the notebook, which names this pane.
  return m_traces.SetCookieWhitelist(kept);
}

void COptionsProtector::AddBrowserCookies(uint32_t browser, const std::list<BrowserCookie>& cookies,
                                          CookieWhitelistSet& set) {
  for (const BrowserCookie& cookie : cookies) set.insert(CookieWhitelistKey(cookie, browser));
}

CookieWhitelistSet COptionsProtector::AvailableCookies(const CAllUsersBrowserAdvice& advice,
                                                       const CookieWhitelistSet& kept) {
  CookieWhitelistSet available;
  for (const UserBrowserAdvice& user : advice.users)
    for (const BrowserCookieList& item : user.cookieLists) {
      // The browser value is tested as a set of bits, so one list marked for two browsers yields
      // each of its cookies twice, once under each browser's key.
      const auto browser = static_cast<uint32_t>(item.browser);
      if (browser & kCookieBrowserInternetExplorer)
        AddBrowserCookies(kCookieBrowserInternetExplorer, item.cookies, available);
      if (browser & kCookieBrowserNetscape) AddBrowserCookies(kCookieBrowserNetscape, item.cookies, available);
      if (browser & kCookieBrowserFirefox) AddBrowserCookies(kCookieBrowserFirefox, item.cookies, available);
      // Opera gets a single entry for all its cookies, added only when reading them succeeded.
      // Since the result is a set, several users with Opera still give one row.
      if ((browser & kCookieBrowserOpera) && item.result == 0) available.insert(OperaAllCookiesEntry());
    }
  // Entries leave by their whole key, so a cookie kept for one browser is still offered for
  // another.
  for (const cookie_whitelist& cookie : kept) available.erase(cookie);
  return available;
}

void COptionsProtector::OnTracesAnalyzed() {
  // Undoes the disabling in Refresh; until an analysis is reported the button stays off.
  m_scanButton->setEnabled(true);
  ShowAvailableCookies();
}

// The last analysis's cookies less those kept: a cookie moves between the
// two lists as the kept list changes, without a new scan.
void COptionsProtector::ShowAvailableCookies() {
  CAllUsersBrowserAdvice advice;
  m_traces.GetTraceAdvice(&advice);
  CookieWhitelistSet kept;
  m_keep->GetCookies(kept);
  m_available->SetCookies(AvailableCookies(advice, kept));
}

void COptionsProtector::Refresh() {
  // Disabled before the request, so a second click cannot ask for another scan, and a report that
  // came during the call would still leave the button enabled.
  m_scanButton->setEnabled(false);
  m_traces.RescanTraces();
}

void COptionsProtector::OnAdd() {
  // The kept list must take the selection first: the refresh that follows subtracts the kept
  // cookies, which is what removes the added rows from the upper list.
  m_keep->AddCookies(m_available->GetSelectedCookies());
  ShowAvailableCookies();
}
