// Widening a combo box so that its longest entry fits, with room to spare.
#pragma once

class QComboBox;

// Minimum contents length: 10 characters, or the longest entry + 2 from 10
// characters on.
void FitComboBoxToContents(QComboBox* combo);
