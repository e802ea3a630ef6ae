/*
 * Builds a plain child widget with no window flags set.
 */
#include "gui/foundation/BaseStyleWidget.h"

CBaseStyleWidget::CBaseStyleWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}
