// Heading strips in the current skin's colours: CGradientBanner, a label
// over a horizontal gradient (skin colours 11 to 12); CGradientWizardBanner,
// a 24-pixel title strip with an outlined gradient box (colours 13 to 15),
// a bold title and an optional skin picture at its left.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class CGradientBanner : public QLabel {
 public:
  explicit CGradientBanner(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CGradientWizardBanner : public QWidget {
 public:
  // `image_name`: a picture of the current skin, loaded once; empty for none.
  CGradientWizardBanner(const QString& title, const QString& image_name, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = {});

  // Shows at the next paint; no repaint is asked for.
  void SetTitle(const QString& title) { m_title = title; }
  const QString& Title() const { return m_title; }

  static constexpr int kHeight = 24;
  // How far the box moves right for the picture, and the title's inset
  // within the box with and without a picture.
  static constexpr int kImageBoxOffset = 12;
  static constexpr int kImageTitleInset = 20;
  static constexpr int kTitleInset = 5;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_title;
  QPixmap m_image;
};
