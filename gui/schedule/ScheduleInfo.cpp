// The program's schedule value (see ScheduleInfo.h).
#include "gui/schedule/ScheduleInfo.h"

namespace {

// A copy of the task set in the class the kind needs. The value keeps its
// task set in that class, so the cast holds; should it not, the tasks
// alone are carried into a new object of the right class.
template <class Definition>
std::unique_ptr<CNqScheduleBase> CopyAs(const CNqScheduleBase& definition) {
  if (auto* same = dynamic_cast<const Definition*>(&definition)) return std::make_unique<Definition>(*same);
  auto copy = std::make_unique<Definition>();
  static_cast<CNqScheduleBase&>(*copy) = definition;
  return copy;
}

std::unique_ptr<CNqScheduleBase> CopyDefinition(std::int32_t kind, const CNqScheduleBase* definition) {
  if (!definition) return std::unique_ptr<CNqScheduleBase>(CreateScheduleDefinition(kind));
  if (CScheduleKind::IsTimed(kind)) return std::make_unique<CNqScheduleBase>(*definition);
  if (kind == CScheduleKind::ScreenSaver) return CopyAs<CNqScreenSaverScheduleBase>(*definition);
  if (kind == CScheduleKind::Automatic) return CopyAs<CNqFullAutoScheduleBase>(*definition);
  return nullptr;
}

}  // namespace

CNqScheduleBase* CreateScheduleDefinition(std::int32_t kind) {
  if (CScheduleKind::IsTimed(kind)) return new CNqScheduleBase();
  if (kind == CScheduleKind::ScreenSaver) return new CNqScreenSaverScheduleBase();
  if (kind == CScheduleKind::Automatic) return new CNqFullAutoScheduleBase();
  return nullptr;
}

void CScheduleInfo::SetTiming(const QDateTime& start, std::int32_t period, std::int32_t flags) {
  m_start = start;
  m_period = period;
  m_flags = flags;
}

void CScheduleInfo::Clear() {
  m_kindInfo.SetEmpty();
  m_enabled = 0;
  m_definition.reset();
  ResetTiming();
}

void CScheduleInfo::SetTimed(std::int32_t kind, const CNqScheduleBase& definition) {
  m_kindInfo.SetKind(kind);
  // Only the task set: a derived object given here must not bring its
  // class along, or the value would hold another class than its kind's.
  m_definition = std::make_unique<CNqScheduleBase>(definition);
}

void CScheduleInfo::SetScreenSaver(const CNqScreenSaverScheduleBase& definition) {
  m_kindInfo.SetKind(CScheduleKind::ScreenSaver);
  m_definition = std::make_unique<CNqScreenSaverScheduleBase>(definition);
  ResetTiming();
}

void CScheduleInfo::SetAutomatic(const CNqFullAutoScheduleBase& definition) {
  m_kindInfo.SetKind(CScheduleKind::Automatic);
  m_definition = std::make_unique<CNqFullAutoScheduleBase>(definition);
  ResetTiming();
}

void CScheduleInfo::Assign(const CScheduleInfo& other) {
  m_kindInfo = other.m_kindInfo;
  m_enabled = other.m_enabled;
  m_definition.reset();
  if (!IsEmpty()) m_definition = CopyDefinition(Kind(), other.m_definition.get());
  SetTiming(other.m_start, other.m_period, other.m_flags);
}

CScheduleTrigger CScheduleInfo::ToTrigger() const {
  CScheduleTrigger trigger;
  const std::int32_t kind = Kind();
  if (CScheduleKind::IsTimed(kind)) {
    trigger.SetTimed(kind, m_start, m_period, m_flags);
  } else if (kind == CScheduleKind::ScreenSaver) {
    if (auto* screen_saver = dynamic_cast<const CNqScreenSaverScheduleBase*>(m_definition.get()))
      trigger.SetScreenSaver(screen_saver->interval);
  } else if (kind == CScheduleKind::Automatic) {
    if (auto* automatic = dynamic_cast<const CNqFullAutoScheduleBase*>(m_definition.get()))
      trigger.SetAutomatic(automatic->interval, automatic->timeout, automatic->processNames);
  }
  return trigger;
}

void CScheduleInfo::FromTrigger(const CScheduleTrigger& trigger) {
  if (!CScheduleKind::IsKnown(trigger.Kind())) return;
  if (IsEmpty() || Kind() != trigger.Kind()) ChangeKind(trigger.Kind());
  ApplyTiming(trigger);
}

void CScheduleInfo::ChangeKind(std::int32_t kind) {
  // A kind without a task set class would leave a value that is not empty
  // and has no task set.
  if (!CScheduleKind::IsKnown(kind)) return;
  const std::uint8_t enabled = m_enabled;
  std::unique_ptr<CNqScheduleBase> definition(CreateScheduleDefinition(kind));
  if (definition && !IsEmpty() && m_definition) *definition = *m_definition;  // the four tasks only
  Clear();
  m_enabled = enabled;
  m_definition = std::move(definition);
  m_kindInfo.SetKind(kind);
}

void CScheduleInfo::ApplyTiming(const CScheduleTrigger& trigger) {
  switch (trigger.Kind()) {
    case CScheduleKind::Once:
      SetTiming(trigger.StartTime(), 0, trigger.Flags());
      break;
    case CScheduleKind::EveryDays:
    case CScheduleKind::EveryWeeks:
      SetTiming(trigger.StartTime(), trigger.Period(), trigger.Flags());
      break;
    case CScheduleKind::ScreenSaver:
      if (auto* screen_saver = dynamic_cast<CNqScreenSaverScheduleBase*>(m_definition.get()))
        screen_saver->interval = trigger.Interval();
      break;
    case CScheduleKind::Automatic:
      if (auto* automatic = dynamic_cast<CNqFullAutoScheduleBase*>(m_definition.get())) {
        automatic->interval = trigger.Interval();
        automatic->timeout = trigger.Timeout();
        automatic->processNames = trigger.ProcessNames();
      }
      break;
    default:
      break;
  }
}
