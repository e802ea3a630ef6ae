// The label of most texts on screen. On machines set up for accessibility
// (HKLM product key, value "KvAccessibilityKey" present as a REG_DWORD,
// whatever its number) its text can be selected and its links reached by
// mouse and keyboard, so that screen readers and users can copy it. The
// registry is read for every label made.
#pragma once

#include <QLabel>

class CAccLabel : public QLabel {
  Q_OBJECT

 public:
  explicit CAccLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  explicit CAccLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
};

// Whether the machine asks for selectable labels.
bool IsAccessibilityEnabled();
