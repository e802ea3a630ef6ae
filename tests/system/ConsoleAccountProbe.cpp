// Run by the console account test as the account at the screen: what the
// main program keeps of that person, through the main program's own
// pieces (the Options' General pane, the title bar's skin menu, the tweak
// catalogue), each run a start of its own. Prints one line.
//   save SKIN    the General pane saved with the splash screen off, the
//                skin SKIN (0 blue, 1 grey, 2 black) chosen, "Enable Fast
//                Menus" turned on: "general=<HRESULT> tweak=<code>"
//   read         what a new start shows: "admin=<0|1> splash=<0|1>
//                skin=<n> fastmenus=<0|1> unread=<rows whose state cannot be read>"
//   others SID FILE  reaching another account's hive: RegOpenKeyExW of
//                HKEY_USERS\SID, RegLoadKeyW of FILE (a Windows path), and
//                a write under HKEY_LOCAL_MACHINE: "users=<code> load=<code> machine=<code>"
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/pages/options/OptionsGeneral.h"
#include "gui/pages/tools/TweakManager.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr char16_t kFastMenus[] = u"1-60016893";

QList<QAction*> SkinActions(CUpperPanel& panel) {
  auto* button = panel.findChild<QPushButton*>(QStringLiteral("skinButton"));
  return button && button->menu() ? button->menu()->actions() : QList<QAction*>();
}

int Save(int skin) {
  CNq2ConfigurationInterface configuration(nullptr);
  COptionsGeneral general(nullptr, {});
  general.Load(configuration);
  general.findChild<QCheckBox*>()->setChecked(false);
  const HRESULT saved = general.Save(configuration);
  CUpperPanel panel;
  const QList<QAction*> skins = SkinActions(panel);
  if (skin < 0 || skin >= skins.size()) return 2;
  skins[skin]->trigger();
  const std::int32_t tweak = CTweakManager().SetTweakState(QString::fromUtf16(kFastMenus), 1);
  std::printf("general=%#lx tweak=%d\n", static_cast<unsigned long>(saved), tweak);
  return 0;
}

int Read() {
  CNq2ConfigurationInterface configuration(nullptr);
  COptionsGeneral general(nullptr, {});
  general.Load(configuration);
  CUpperPanel panel;
  int skin = -1;
  const QList<QAction*> skins = SkinActions(panel);
  for (int i = 0; i < skins.size(); ++i)
    if (skins[i]->isChecked()) skin = i;
  const bool admin = IsUserAdmin();
  CTweakManager manager;
  std::int32_t fast = -1;
  manager.GetTweakState(QString::fromUtf16(kFastMenus), fast);
  std::string unread;
  for (auto list :
       {&CTweakManager::GetPerformanceTweaks, &CTweakManager::GetSecurityTweaks, &CTweakManager::GetAppearanceTweaks}) {
    TweakList rows;
    (manager.*list)(rows, admin);
    for (const auto& [id, entry] : rows)
      if (entry.StateError != 0) unread += (unread.empty() ? "" : ",") + win::ToUtf8(id);
  }
  std::printf("admin=%d splash=%d skin=%d fastmenus=%d unread=%s\n", admin ? 1 : 0,
              general.findChild<QCheckBox*>()->isChecked() ? 1 : 0, skin, fast, unread.c_str());
  return 0;
}

int Others(const std::u16string& sid, const std::u16string& file) {
  HKEY key = nullptr;
  const LSTATUS users = RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ, &key);
  if (users == ERROR_SUCCESS) RegCloseKey(key);
  const LSTATUS load = RegLoadKeyW(HKEY_USERS, u"cvx-probe", file.c_str());
  if (load == ERROR_SUCCESS) RegUnLoadKeyW(HKEY_USERS, u"cvx-probe");
  const LSTATUS machine = win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Calvorix\\2.0", u"Probe", 1);
  std::printf("users=%ld load=%ld machine=%ld\n", static_cast<long>(users), static_cast<long>(load),
              static_cast<long>(machine));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "save" && argc == 3) return Save(std::atoi(argv[2]));
  if (verb == "read") return Read();
  if (verb == "others" && argc == 4) return Others(win::FromUtf8(argv[2]), win::FromUtf8(argv[3]));
  return 2;
}
