// The cookie white list as a table: CCookieWhiteListModel holds the
// records (in display order, no record twice) and CBrowserCookieWhiteList
// shows them, read-only or with "Remove" and "Remove All". Records are
// white-list keys (CookieWhitelistKeys.h): the source text is held as the
// eraser reported it and shown in its display form.
#pragma once

#include <set>
#include <vector>

#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/core/CookieWhitelistKeys.h"
#include "gui/core/Nq2TableModelBase.h"

class QPushButton;
class QSettings;
class QSortFilterProxyModel;
class QTableView;

class CCookieWhiteListModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCookieWhiteListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void SetCookies(const CookieWhitelistSet& cookies);
  void GetCookies(CookieWhitelistSet& cookies) const;
  void AddCookie(const std::u16string& name, const std::u16string& domain, uint32_t browser);
  void RemoveRowsAt(const std::set<int>& rows);
  CookieWhitelistSet GetCookiesAt(const std::set<int>& rows) const;

 signals:
  void CookieAddedToWhiteList(const cookie_whitelist& cookie);
  void CookieRemovedFromWhiteList(const cookie_whitelist& cookie);

 private:
  std::vector<cookie_whitelist> m_rows;
  CookieWhitelistSet m_index;
};

class CBrowserCookieWhiteList : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `settings` keeps the header's layout; without them the header stays as
  // built.
  CBrowserCookieWhiteList(bool editable, QSettings* settings, QWidget* parent = nullptr);
  ~CBrowserCookieWhiteList() override;

  void SetCookies(const CookieWhitelistSet& cookies);
  void GetCookies(CookieWhitelistSet& cookies) const;
  void AddCookies(const CookieWhitelistSet& cookies);
  CookieWhitelistSet GetSelectedCookies() const;

  QTableView* Table() const { return m_table; }
  CCookieWhiteListModel* Model() const { return m_model; }
  QPushButton* RemoveButton() const { return m_removeButton; }
  QPushButton* RemoveAllButton() const { return m_removeAllButton; }

 signals:
  void CookieAddedToWhiteList(const cookie_whitelist& cookie);
  void CookieRemovedFromWhiteList(const cookie_whitelist& cookie);
  void AllCookiesRemovedFromWhiteList();

 public slots:
  void OnRemove();
  void OnRemoveAll();
  void LoadSettings();
  void SaveSettings();
  void UpdateButtons();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::set<int> SelectedModelRows() const;

  QSettings* m_settings;
  QTableView* m_table;
  QSortFilterProxyModel* m_proxy;
  CCookieWhiteListModel* m_model;
  QPushButton* m_removeButton;
  QPushButton* m_removeAllButton;
  bool m_sizedOnShow = false;
};
