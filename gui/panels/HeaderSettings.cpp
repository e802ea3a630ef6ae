// The tables' column layouts in the settings (see HeaderSettings.h).
#include "gui/panels/HeaderSettings.h"

#include <QHeaderView>
#include <QSettings>

namespace {

const char* const kHeaderGroup = "Table Headers";

}  // namespace

void LoadHeaderState(QSettings& settings, QHeaderView* header, const char* key) {
  settings.beginGroup(QLatin1String(kHeaderGroup));
  // An invalid variant means nothing is stored under the key; the header then keeps the layout it
  // already has.
  const QVariant state = settings.value(QLatin1String(key));
  if (state.isValid()) header->restoreState(state.toByteArray());
  // The settings object is the caller's: a group left open here would prefix every key it uses
  // afterwards.
  settings.endGroup();
}

void SaveHeaderState(QSettings& settings, const QHeaderView* header, const char* key) {
  settings.beginGroup(QLatin1String(kHeaderGroup));
  settings.setValue(QLatin1String(key), header->saveState());
  settings.endGroup();
}
