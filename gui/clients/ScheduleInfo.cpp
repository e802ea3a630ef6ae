// The program's schedule value (see ScheduleInfo.h).
#include "ScheduleInfo.h"

namespace {

// A copy of the definition's own class.
std::unique_ptr<CNqScheduleBase> CopyDefinition(const CNqScheduleBase* definition) {
  if (!definition) return nullptr;
  // Copying through the base class would slice off the derived part, so the dynamic type picks the
  // class to build. Any type other than these two is copied as the plain base.
  if (auto* full_auto = dynamic_cast<const CNqFullAutoScheduleBase*>(definition))
    return std::make_unique<CNqFullAutoScheduleBase>(*full_auto);
  if (auto* screen_saver = dynamic_cast<const CNqScreenSaverScheduleBase*>(definition))
    return std::make_unique<CNqScreenSaverScheduleBase>(*screen_saver);
  return std::make_unique<CNqScheduleBase>(*definition);
}

}  // namespace

// Written out because unique_ptr cannot be copied; each value owns its own definition.
CScheduleInfo::CScheduleInfo(const CScheduleInfo& other)
    : m_empty(other.m_empty),
      m_kind(other.m_kind),
      m_enabled(other.m_enabled),
      m_definition(CopyDefinition(other.m_definition.get())),
      m_start(other.m_start),
      m_period(other.m_period),
      m_flags(other.m_flags) {}

CScheduleInfo& CScheduleInfo::operator=(const CScheduleInfo& other) {
  if (this != &other) {
    // The allocating step comes first: if it throws, no field has changed yet.
    m_definition = CopyDefinition(other.m_definition.get());
    m_empty = other.m_empty;
    m_kind = other.m_kind;
    m_enabled = other.m_enabled;
    m_start = other.m_start;
    m_period = other.m_period;
    m_flags = other.m_flags;
  }
  return *this;
}

void CScheduleInfo::SetDefinition(int kind, const CNqScheduleBase& definition) {
  m_empty = false;
  m_kind = kind;
  // Only the base part is kept, and the kind is stored unchecked.
  m_definition = std::make_unique<CNqScheduleBase>(definition);
}

void CScheduleInfo::SetDefinition(const CNqScreenSaverScheduleBase& definition) {
  m_empty = false;
  m_kind = kScreenSaver;
  m_definition = std::make_unique<CNqScreenSaverScheduleBase>(definition);
  // Clears start, period and after-run flags, so SetTiming must follow SetDefinition if flags are
  // to last. The enabled state stays.
  ResetTiming();
}

void CScheduleInfo::SetDefinition(const CNqFullAutoScheduleBase& definition) {
  m_empty = false;
  m_kind = kFullAuto;
  m_definition = std::make_unique<CNqFullAutoScheduleBase>(definition);
  ResetTiming();
}

void CScheduleInfo::SetTiming(const QDateTime& start, int period_days, int flags) {
  // Stores all three as given and leaves kind and emptiness alone.
  m_start = start;
  m_period = period_days;
  m_flags = flags;
}
