// The tables' column layouts kept in the application settings, group
// "Table Headers", one key per table.
#pragma once

class QHeaderView;

// Restores the header from its key when a state is stored there.
void LoadHeaderState(QHeaderView* header, const char* key);
void SaveHeaderState(const QHeaderView* header, const char* key);
