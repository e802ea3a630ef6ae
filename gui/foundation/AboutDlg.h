// The modal "About" dialog: the product picture, the product name with its
// version and build number, the maker's notices and an OK button.
#pragma once

#include <QDialog>

#include "common/translation/Translatable.h"
#include "win/types.h"

class CAboutDlg : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CAboutDlg() override;
};

// The build number the installation wrote ("Build" under the product key
// of HKEY_LOCAL_MACHINE); 0 when it cannot be read as a number.
DWORD ReadBuildNumber();
