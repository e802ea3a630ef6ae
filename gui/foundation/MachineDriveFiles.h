// The files of the machine's image drives for Qt's file classes. A drive
// backed by a disk image has no host folder: its files exist only through
// the platform's file API. Each such drive gets a stand-in host folder,
// its entry in the prefix's drive table ("<prefix>/dosdevices/d:"), and
// QFile, QFileInfo, QDir and the file dialogs' models read, write and list
// the files below it through the platform (FindFirstFileW, CreateFileW ...),
// as they do the host's files of a folder drive.
#pragma once

#include <QString>

// The stand-in host folder of image drive `letter`'s root, with the files'
// handler installed; empty when the letter is no image drive of the
// machine.
QString ImageDriveHostRoot(QChar letter);

// The machine's name ("D:\Reports\a.txt") of a path below an image drive's
// stand-in folder; empty for any other path.
QString ImageDriveMachinePath(const QString& hostPath);
