// The question asked before a tweak is switched: its title, its long text
// and whether to turn it the other way.
#pragma once

#include <QDialog>

#include "common/translation/Translatable.h"

class CGradientBanner;
class QLabel;
class QPushButton;

class CTweakChangeDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // `state` is the tweak's state now: 1 on, 0 off.
  CTweakChangeDialog(const QString& title, const QString& description, int state, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = {});
  ~CTweakChangeDialog() override;

  // The state the user is asked to switch to.
  int NewState() const { return m_state == 1 ? 0 : 1; }

 public slots:
  void OnYes();
  void OnNo();

 private:
  QString T(const char* source) const;

  QString m_title;
  int m_state;
  CGradientBanner* m_banner = nullptr;
  QLabel* m_description = nullptr;
  QLabel* m_question = nullptr;
  QPushButton* m_yes = nullptr;
  QPushButton* m_no = nullptr;
};
