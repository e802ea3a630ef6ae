// The performance check panel at the top of the home page: a framed panel
// with its title, the rating box and the dial. It shows the overall health
// of the home model (icon, words, captions, needle), relays the rating
// box's check request to the home page, opens the optimiser wizard, and
// lets the home page drive the rating box's progress view. It is handed
// the controller that opens the wizard and the model set it reads.
#pragma once

#include <QWidget>

#include "gui/foundation/Translation.h"
#include "gui/pages/home/HealthFrame.h"

class CAccLabel;
class CAnimatedGauge;
class CModelSet;
class CRatingBoxWidget;
class IController;

class CHealthCheckWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  CHealthCheckWidget(IController& controller, CModelSet& models, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  int ProgressMaximum() const;
  CAnimatedGauge* Gauge() const { return m_gauge; }
  CRatingBoxWidget* RatingBox() const { return m_ratingBox; }
  CAccLabel* Title() const { return m_title; }

  QSize minimumSizeHint() const override;

 signals:
  void OnAnimate();
  void OnRescan();

 public slots:
  void SkinChanged();
  void UpdateFromModel();
  void OnOptimizerWizard();
  void SetProgressValue(int value);
  void SetProgressMaximum(int maximum);
  void setWizardButton();
  void setWizardProgress();
  void DisableButtonRescan();
  void EnableButtonRescan();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IController& m_controller;
  CModelSet& m_models;
  CAnimatedGauge* m_gauge;
  CAccLabel* m_title;
  CAccLabel* m_icon;
  CRatingBoxWidget* m_ratingBox;
  CHealthFrame m_frame;
};
