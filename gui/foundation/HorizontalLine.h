// The separator line between the sections of a dialog. Its look comes
// from the skin's style sheet, which addresses the object name
// "HorizontalLine"; the caller's layout takes ownership.
#pragma once

#include <QFrame>

QFrame* CreateHorizontalLine(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
