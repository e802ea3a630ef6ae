// The technical-assistance page of the support dialog: the maker's support
// and suggestion web pages, and the computer-information report.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"

class CAccLabel;
class CClickHereWidget;
class CGradientBanner;
class QPushButton;

class CContactOstrelWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CContactOstrelWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // The address in the product key's value `name` ("SupportUrl",
  // "SuggestionsUrl") as stored; empty when it cannot be read.
  static QString ProductUrl(const char16_t* name);

 public slots:
  void ContactTechSupport();
  void MakeSuggestion();
  void GetSupportInfo();

 private:
  QString T(const char* source) const;

  CGradientBanner* m_banner;
  CAccLabel* m_description;
  QPushButton* m_contact;
  QPushButton* m_suggest;
  QPushButton* m_supportInfo;
  CClickHereWidget* m_learnMore;
};
