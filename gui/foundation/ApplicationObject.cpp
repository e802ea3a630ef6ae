/*
 * Looks up the application object's members by signature before using them, so that a missing
 * application or member yields false rather than a warning from Qt.
 */
#include "gui/foundation/ApplicationObject.h"

#include <QCoreApplication>
#include <QMetaObject>

bool ConnectToSkinChanged(QObject* receiver, const char* slot) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->metaObject()->indexOfSignal("SkinChanged()") < 0) return false;
  return static_cast<bool>(QObject::connect(app, SIGNAL(SkinChanged()), receiver, slot));
}

bool IsApplicationExiting() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->metaObject()->indexOfMethod("IsExiting()") < 0) return false;
  // Stays false when the call fails.
  bool exiting = false;
  QMetaObject::invokeMethod(app, "IsExiting", Qt::DirectConnection, Q_RETURN_ARG(bool, exiting));
  return exiting;
}
