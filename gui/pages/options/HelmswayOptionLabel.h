// CHelmswayOptionLabel: one line of a maintenance schedule summary, a small
// icon before a text. The information line carries the skin's information
// icon and follows skin changes; the status line shows its section's own
// icon and reads "Enabled" or "Disabled".
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/foundation/Translation.h"

class CAccLabel;

class CHelmswayOptionLabel : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The information line.
  explicit CHelmswayOptionLabel(const QString& text, QWidget* parent = nullptr);
  // The status line, with the caller's icon for good.
  explicit CHelmswayOptionLabel(const QPixmap& pixmap, QWidget* parent = nullptr);
  ~CHelmswayOptionLabel() override;

  void SetEnabledText(bool on);

  QString Text() const;
  CAccLabel* IconLabel() const { return m_icon; }

 public slots:
  void SkinChanged();

 private:
  void BuildContents(const QString& text, const QPixmap& pixmap);

  CAccLabel* m_text = nullptr;
  CAccLabel* m_icon = nullptr;
};
