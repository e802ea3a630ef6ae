// The tables' column layouts kept in the application settings, group
// "Table Headers", one key per table.
#pragma once

class QHeaderView;
class QSettings;

// Restores the header from its key when a state is stored there.
void LoadHeaderState(QSettings& settings, QHeaderView* header, const char* key);
void SaveHeaderState(QSettings& settings, const QHeaderView* header, const char* key);
