// The one signal that tells skinned widgets the current skin has changed.
// SetCurrentSkin emits it after the new skin is in place, so a slot that
// reads GetSkinColors sees the new skin. GUI thread only.
#pragma once

#include <QObject>

class CSkinNotifier : public QObject {
  Q_OBJECT

 signals:
  void SkinChanged();
};

// The process's notifier, created on first use.
CSkinNotifier& SkinNotifier();
