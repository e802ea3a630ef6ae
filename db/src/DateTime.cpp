// CDateTime: SYSTEMTIME storage with the system's conversions to and from
// OLE dates and FILETIMEs. A value the system cannot convert leaves the
// fields zero (and reads back as OLE date 0).
#include "kvdb/DateTime.h"

#include "win/time.h"

namespace kvdb {

CDateTime::CDateTime() : m_time{} {}

CDateTime::CDateTime(double ole_date) : m_time{} {
  if (!VariantTimeToSystemTime(ole_date, &m_time)) m_time = SYSTEMTIME{};
}

CDateTime::CDateTime(const FILETIME& file_time) : m_time{} {
  if (!FileTimeToSystemTime(&file_time, &m_time)) m_time = SYSTEMTIME{};
}

CDateTime::CDateTime(const SYSTEMTIME& system_time) : m_time(system_time) {}
CDateTime::CDateTime(const CDateTime& other) = default;

CDateTime& CDateTime::operator=(const CDateTime& other) {
  if (this != &other) m_time = other.m_time;
  return *this;
}

CDateTime::~CDateTime() = default;

SYSTEMTIME CDateTime::AsSystemtime() const { return m_time; }

double CDateTime::AsOledate() const {
  SYSTEMTIME copy = m_time;
  double date = 0.0;
  if (!SystemTimeToVariantTime(&copy, &date)) return 0.0;
  return date;
}

FILETIME CDateTime::AsFiletime() const {
  FILETIME file_time{};
  if (!SystemTimeToFileTime(&m_time, &file_time)) return FILETIME{};
  return file_time;
}

CDateTime CDateTime::GetGurrentUtc() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return CDateTime(now);
}

CDateTime CDateTime::GetGurrentLocal() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return CDateTime(now);
}

}  // namespace kvdb
