// The machine's own folders where the program hands the host a place: the
// file dialogs and files it writes open in the user's folders of the
// machine (on its drive), never in the host account's or the working
// folder.
#pragma once

#include <QString>

// The host path of the calling user's known folder `csidl` (CSIDL_PERSONAL
// ...), created when missing; empty when the machine has no such folder or
// it lies on no folder drive.
QString MachineFolderOnHost(int csidl);

// The user's documents folder of the machine, as MachineFolderOnHost.
QString MachineDocumentsFolder();
