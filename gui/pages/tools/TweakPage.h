// One category of tweaks as a grid: per tweak its title, its state, a
// "Change..." button and its help link. The page is built afresh after
// every change, so each row shows the state read from the system again.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "common/translation/Translatable.h"

class CClickHereWidget;
class QGridLayout;
class QPushButton;
struct TweakListEntry;

class CTweakPage : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The catalogue's categories.
  enum ECategory { Performance = 1, Security = 2, Appearance = 4 };

  explicit CTweakPage(int category, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CTweakPage() override;

  void Build(int category);

 private:
  void AddTweakRows(QGridLayout* grid, int& row, const std::map<std::u16string, TweakListEntry>& list, int category);
  void ChangeTweak(const std::u16string& id);
  QString T(const char* source) const;

  std::map<QPushButton*, std::u16string> m_buttonIds;
  std::map<QPushButton*, int> m_buttonCategories;
  CClickHereWidget* m_learnMore = nullptr;
};
