#include "SkinNotifier.h"

CSkinNotifier& SkinNotifier() {
  static CSkinNotifier notifier;
  return notifier;
}
