// The base of the tool pages' results: a line with an optional status
// picture, a text and two optional buttons (more results, view the log)
// whose presses are passed on as signals. Derived pages add their tables.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "gui/foundation/AccLabel.h"

class CProcessResultsWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CProcessResultsWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  // Without layout the parts are only made; the derived page places them.
  CProcessResultsWidget(bool with_layout, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetResult(const QString& text, const QString& image_name);
  // An empty name hides the picture and keeps the name stored before.
  void SetImage(const QString& name);
  void SetMoreResultsButton(bool show, const QString& text);
  void SetViewLogButton(bool show, const QString& text);

  CAccLabel* TextLabel() const { return m_textLabel; }
  CAccLabel* ImageLabel() const { return m_imageLabel; }
  QPushButton* MoreResultsButton() const { return m_moreResultsButton; }
  QPushButton* ViewLogButton() const { return m_viewLogButton; }
  const QString& ImageName() const { return m_imageName; }

  virtual void RefreshResults() = 0;
  virtual void ShowResults() {}
  virtual void ShowAdvice() {}

 public slots:
  // Reloads the stored picture from the current skin; the derived page
  // connects the application object's SkinChanged() here.
  void SkinChanged();

 signals:
  void MoreResults();
  void ViewLog();

 private:
  void Build(bool with_layout);

  CAccLabel* m_textLabel = nullptr;
  QPushButton* m_moreResultsButton = nullptr;
  QPushButton* m_viewLogButton = nullptr;
  QString m_imageName;
  CAccLabel* m_imageLabel = nullptr;
};
