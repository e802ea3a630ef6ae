// The update server's two dialogs over the platform's dialog manager: the
// modeless progress window (software name, status, progress bar, Cancel)
// and the modal offer dialog (the update with Install and Cancel), their
// dialog procedures, the message pump that keeps the progress window alive
// while the run works, and the centring on the work area.
#pragma once

#include <string>

#include "win/handles.h"
#include "win/winuser.h"

// Set by the progress window's commands (its Cancel button, Enter, Escape,
// the close box); made anew by each transfer.
extern HANDLE CancelTransferEvent;

// The progress window, made hidden; null when it cannot be made.
HWND CreateProgressDialog(HINSTANCE instance, HWND owner, DLGPROC procedure);
// The offer dialog, modal, with the offer text in item 206: the id of the
// command that ended it (204 Install, 207 Cancel, IDCANCEL for Escape and
// the close box), -1 or 0 when it could not be shown.
INT_PTR ShowUpdateOfferDialog(HINSTANCE instance, HWND owner, DLGPROC procedure, const std::u16string& offer);

INT_PTR ProgressDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR UpdateOfferDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Handles what waits in the thread's queue, the dialog's keys first while
// `window` exists.
void PumpMessages(HWND window);
// Centres a window without owner on the work area, then keeps it inside.
void CenterOnWorkArea(HWND window);
