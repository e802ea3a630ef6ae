// The box inside the performance check panel: the rating view (icon,
// caption, rating word, the check and improve buttons) and the progress
// view shown while a check runs (heading, "Collecting Data", a bar). The
// box decides nothing: the panel fills in its texts and pictures and the
// home page switches its views and drives the bar.
#pragma once

#include <QFrame>
#include <QPixmap>

#include "gui/foundation/Translation.h"

class CAccLabel;
class CProgressBar;
class QPushButton;
class QStackedWidget;

class CRatingBoxWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  explicit CRatingBoxWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetRatingIcon(const QPixmap& picture);
  void SetRatingCaption(const QString& text);
  void SetRatingText(const QString& text);
  void SetCheckButtonText(const QString& text);
  void SetImproveButtonText(const QString& text);
  // Only the check button: the improve button is never disabled here.
  void SetCheckButtonDisabled(bool disabled);
  void ShowRating();
  void ShowProgress();
  void SetProgressMaximum(int maximum);
  void SetProgressValue(int value);
  int ProgressMaximum() const;

  // For tests and the panel: the parts as they stand.
  bool IsShowingProgress() const;
  int ProgressValue() const;
  QPushButton* CheckButton() const { return m_checkButton; }
  QPushButton* ImproveButton() const { return m_improveButton; }
  CAccLabel* RatingIcon() const { return m_ratingIcon; }
  CAccLabel* Caption() const { return m_caption; }
  CAccLabel* RatingText() const { return m_ratingText; }

 signals:
  void OnRescan();
  void OnWizard();

 public slots:
  void OnClickWizard();

 private:
  CAccLabel* m_ratingIcon;
  CAccLabel* m_caption;
  CAccLabel* m_ratingText;
  QPushButton* m_checkButton;
  QPushButton* m_improveButton;
  CAccLabel* m_checkingText;
  CAccLabel* m_progressIcon;
  CAccLabel* m_collectingText;
  CProgressBar* m_progressBar;
  QStackedWidget* m_stack;
  int m_ratingPage = 0;
  int m_progressPage = 1;
};
