// The two small widgets of the status details panel: CHealthStatusTab, one
// tab-shaped row per maintenance area (title, status icon, status word and
// a Scan or Rescan button shown only while the row is selected), and
// CHealthStatusInfoBox, the framed text that explains the selected row.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QWidget>

#include "gui/foundation/Translation.h"

class CAccLabel;
class QPushButton;

class CHealthStatusTab : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CHealthStatusTab(QWidget* parent = nullptr);

  void SetTitle(const QString& text);
  // The picture and word of a status; the button reads "Scan" for status
  // 0 and "Rescan" for any other.
  void SetStatus(const QPixmap& picture, const QString& word, int status);
  void Select();
  void Deselect();
  bool IsSelected() const { return m_selected; }

  CAccLabel* Title() const { return m_title; }
  CAccLabel* Icon() const { return m_icon; }
  CAccLabel* Status() const { return m_status; }
  QPushButton* ScanButton() const { return m_scanButton; }

  QSize minimumSizeHint() const override;

 signals:
  void clicked();
  void clickButton();

 public slots:
  void SkinChanged();
  void SetDisabledRescanButton(bool disabled);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CAccLabel* m_title;
  CAccLabel* m_icon;
  CAccLabel* m_status;
  QPushButton* m_scanButton;
  bool m_selected = false;
  QPixmap m_left;
  QPixmap m_center;
  QPixmap m_right;
};

class CHealthStatusInfoBox : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  explicit CHealthStatusInfoBox(QWidget* parent = nullptr);

  // The text, set 25 pixels inside the box.
  void SetText(const QString& text);
  CAccLabel* Label() const { return m_label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CAccLabel* m_label;
};
