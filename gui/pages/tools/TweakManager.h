// The tweak catalogue: a fixed table of Windows settings in three
// categories, each row able to read from the registry whether it is
// applied and to apply or undo it. A tweak only writes registry values;
// Windows or the program concerned picks them up when it next reads them.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/translation/Translatable.h"
#include "gui/foundation/SystemQueries.h"  // IsUserAdmin
#include "win/security.h"

// One catalogue row. States are 1 (applied) and 0 (not applied); both
// routines answer a Win32 error code, 0 on success.
struct CTweakInfo {
  QString Id;
  QString LearnMoreKey;
  QString Title;
  QString Description;
  QString ShortDescription;
  std::int32_t ChangeClass = 0;
  bool AdminOnly = false;
  std::function<std::int32_t(std::int32_t& state)> GetState;
  std::function<std::int32_t(std::int32_t state)> SetState;
};

// One listed row as the page receives it.
struct TweakListEntry {
  std::u16string Id;
  QString LearnMoreKey;
  std::u16string Title;
  std::int32_t State = 0;
  // The Win32 error that reading the state gave; 0 when State holds it.
  std::int32_t StateError = 0;
};
// Ordered by id, code unit by code unit.
using TweakList = std::map<std::u16string, TweakListEntry>;

class CTweakManager : public CTranslatable {
 public:
  CTweakManager();
  ~CTweakManager() override;

  void GetPerformanceTweaks(TweakList& list, bool include_admin_only) const;
  void GetSecurityTweaks(TweakList& list, bool include_admin_only) const;
  void GetAppearanceTweaks(TweakList& list, bool include_admin_only) const;

  // By id, exactly as listed (letter case matters); 87 for an id that no
  // row has, the output then untouched.
  std::int32_t GetTweakState(const QString& id, std::int32_t& state) const;
  std::int32_t SetTweakState(const QString& id, std::int32_t state) const;
  std::int32_t GetTweakTitle(const QString& id, QString& title) const;
  std::int32_t GetTweakDescription(const QString& id, QString& description) const;
  std::int32_t GetTweakShortDescription(const QString& id, QString& description) const;
  std::int32_t GetTweakChangeClass(const QString& id, std::int32_t& change_class) const;
  std::int32_t IsTweakAdminOnly(const QString& id, bool& admin_only) const;

 private:
  using Table = std::map<QString, CTweakInfo>;
  const CTweakInfo* FindTweak(const QString& id) const;
  void ListTweaks(const Table& table, TweakList& list, bool include_admin_only) const;
  void File(Table& table, CTweakInfo info, const char* title, const char* short_description, const char* description);

  Table m_performance;
  Table m_security;
  Table m_appearance;
};
