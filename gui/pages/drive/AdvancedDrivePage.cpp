/*
 * Holds what the drive settings pages share: saving one page for several drives, warning the user,
 * and showing in a check box how many drives hold a setting. Warnings go to a message box unless a
 * handler is set, and that handler serves all pages.
 */
#include "gui/pages/drive/AdvancedDrivePage.h"

#include <QCheckBox>
#include <QMessageBox>

#include "gui/core/ModelDefrager.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/sysinfo.h"

namespace {

// Empty until SetWarningHandler() is called, which Warn() takes as the sign to show the box.
CAdvancedDrivePage::WarningHandler& Handler() {
  static CAdvancedDrivePage::WarningHandler handler;
  return handler;
}

}  // namespace

bool IsJapaneseUser() { return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE; }

CAdvancedDrivePage::CAdvancedDrivePage(const DriveSettingsSources& sources, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_sources(sources) {}

HRESULT CAdvancedDrivePage::Validate(const std::u16string&) { return S_OK; }

void CAdvancedDrivePage::SetWarningHandler(WarningHandler handler) { Handler() = std::move(handler); }

// Stops at the first failure; drives saved before it stay saved. A success code other than S_OK is
// kept, so S_OK, S_FALSE, S_OK gives S_FALSE.
HRESULT CAdvancedDrivePage::Save(TStringList keys) {
  if (keys.empty()) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (const std::u16string& key : keys) {
    const HRESULT saved = Save(key);
    if (saved < 0) return saved;
    if (saved != S_OK) result = saved;
  }
  return result;
}

void CAdvancedDrivePage::Warn(const QString& title, const QString& text, const std::u16string& key) const {
  QString shown = text;
  if (!key.empty()) {
    const std::u16string name = Model().FindDriveDisplayName(key);
    shown += QStringLiteral("\n\n") + QString::fromStdU16String(name.empty() ? key : name);
  }
  if (Handler()) {
    Handler()(title, shown);
    return;
  }
  // Over the settings dialog and modal to it, not wherever the screen's
  // middle happens to be.
  QMessageBox::warning(window(), title, shown, QMessageBox::Ok);
}

// Zero is tested first, so 0 of 0 shows unchecked; 2 of 3 shows the partial state.
void ShowDriveCount(QCheckBox* box, int holding, int all) {
  if (holding == 0) {
    box->setCheckState(Qt::Unchecked);
  } else if (holding == all) {
    box->setCheckState(Qt::Checked);
  } else {
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
  }
}
