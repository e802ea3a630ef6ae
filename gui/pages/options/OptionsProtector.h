// COptionsProtector: the notebook's "Erase All Traces" pane: the cookies the
// last trace analysis found, and the trace eraser's white list of cookies
// to keep, filled from them. The list is read at Load and written whole at
// Save; a scan asks the controller for a fresh analysis and the pane, a
// registered view, refills the available cookies when it is reported.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/core/CookieWhitelistKeys.h"
#include "gui/foundation/View.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CBrowserCookieWhiteList;
class QPushButton;

class COptionsProtector : public QWidget, public IView, public CTranslatable {
  Q_OBJECT

 public:
  COptionsProtector(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsProtector() override;

  HRESULT Load();
  HRESULT Save();

  // The available cookies of an advice: one row per cookie (the same cookie
  // of several users once), one for all of Opera's cookies when any user's
  // Opera cookies were read; keys as the white list keeps them. Cookies of
  // `kept` (the keep list) are not offered again.
  static CookieWhitelistSet AvailableCookies(const CAllUsersBrowserAdvice& advice, const CookieWhitelistSet& kept = {});
  void OnTracesAnalyzed();
  void TraceAdviceReady() override { OnTracesAnalyzed(); }

  CBrowserCookieWhiteList* AvailableList() const { return m_available; }
  CBrowserCookieWhiteList* KeepList() const { return m_keep; }
  QPushButton* ScanButton() const { return m_scanButton; }
  QPushButton* AddButton() const { return m_addButton; }

 public slots:
  void RestoreDefaults() {}
  void Refresh();
  void OnAdd();

 private:
  ITracesController& m_traces;
  std::function<void(IView*)> m_unregisterView;
  void ShowAvailableCookies();
  static void AddBrowserCookies(uint32_t browser, const std::list<BrowserCookie>& cookies, CookieWhitelistSet& set);

  CBrowserCookieWhiteList* m_available;
  CBrowserCookieWhiteList* m_keep;
  QPushButton* m_scanButton;
  QPushButton* m_addButton;
};
