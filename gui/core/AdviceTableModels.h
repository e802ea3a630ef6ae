// The advice tables the cleaning models own: the registry cleaner's findings
// (CleanRegistryAdviceModel.h), the trace eraser's advice (here) and the
// temporary-file cleaner's advice (TempRecycleAdviceModel.h). The trace
// eraser's is filled from the advice the eraser gives.
#pragma once

#include <list>
#include <set>
#include <vector>

#include <QString>
#include <QVariant>

#include "common/records/StateToolRecords.h"
#include "gui/core/CleanRegistryAdviceModel.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

class CNq2TraceEraserInterface;

// A browser bit's display name, translated by `translator`; empty for the
// computer's own traces.
QString TraceBrowserName(const CTranslatable& translator, int browser);

// The trace eraser's advice as a flat, checkable table: one row per user,
// browser and kind of trace, or per cookie (a user's cookie rows come
// before its count rows). Checked rows make the erase request; unchecked
// cookies go to the eraser's cookie white list, keyed as the eraser keys
// it: the cookie's name and its unchanged source text, for every browser.
class CBrowserAdviceModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  struct Row {
    QString text;
    QString browserName;
    QString userName;
    std::u16string user;
    int browser = 0;
    int kind = 0;
    BrowserCookie cookie;
    int count = 0;
    QVariant checkState;
  };

  explicit CBrowserAdviceModel(QObject* parent = nullptr);

  // The eraser the white list is read from and written to; none: every
  // cookie is offered checked and nothing is written.
  void SetTraceEraser(CNq2TraceEraserInterface* eraser) { m_eraser = eraser; }

  const CAllUsersBrowserAdvice& Advice() const { return m_advice; }
  // Same as Fill.
  void SetAdvice(const CAllUsersBrowserAdvice& advice) { Fill(advice); }
  void Fill(const CAllUsersBrowserAdvice& advice);
  const std::vector<Row>& Rows() const { return m_rows; }
  void CountTraces(int& total, int& selected) const;
  void BuildEraseRequest(CAllUsersBrowserAdvice& request) const;
  // S_OK, or why the white list could not be read or written (then it is
  // left as it was).
  HRESULT SaveCookieWhitelist();

  // The cookie key the white list uses for Opera's offer of all its cookies
  // (the white list's own, CookieWhitelistKeys.h).
  static const std::u16string& OperaAllCookiesKey();
  // Where a cookie comes from, as shown (CookieDomainForDisplay).
  static std::u16string CookieDomain(const std::u16string& source);
  // The account's "domain\\name", or the SID text when it cannot be found.
  static QString UserNameOf(const std::u16string& sid);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  QString BrowserName(int browser) const { return TraceBrowserName(*this, browser); }
  std::set<cookie_whitelist> ReadWhitelist(HRESULT* result = nullptr) const;
  void AddCountRow(const std::u16string& user, const QString& user_name, int browser, int kind, int count);
  void AddCookieRows(const std::u16string& user, const QString& user_name, int browser, const QString& browser_name,
                     const std::list<BrowserCookie>& cookies, const std::set<cookie_whitelist>& whitelist);

  CNq2TraceEraserInterface* m_eraser = nullptr;
  CAllUsersBrowserAdvice m_advice;
  std::vector<Row> m_rows;
};
