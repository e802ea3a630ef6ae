// The tables' column layouts kept in the application settings, group
// "Table Headers", one key per table.
#pragma once

class QHeaderView;
class QSettings;

// Restores the header from its key when a state is stored there.
void LoadHeaderState(QSettings& settings, QHeaderView* header, const char* key);
void SaveHeaderState(QSettings& settings, const QHeaderView* header, const char* key);
// The same in the running application's settings, for the pages that are
// not yet handed theirs (PanelsFromApp.cpp).
void LoadHeaderState(QHeaderView* header, const char* key);
void SaveHeaderState(const QHeaderView* header, const char* key);
