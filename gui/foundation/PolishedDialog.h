// Dialogs that lay themselves out when they are made, before the skin's
// style sheet has reached their widgets (the system's print dialog): once
// shown, every button keeps the width its text needs in the skin, so that
// none is cut.
#pragma once

class QDialog;

// Watches the dialog: when it shows, its buttons get at least the width
// their skinned text needs and the dialog grows to hold them.
void FitDialogToPolishedContents(QDialog* dialog);
