// CDateTime: SYSTEMTIME storage with the system's conversions to and from
// OLE dates and FILETIMEs. A value the system cannot convert leaves the
// fields zero (and reads back as OLE date 0).
#include "kvdb/DateTime.h"

#include "win/time.h"

namespace kvdb {

CDateTime::CDateTime() : time_{} {}

CDateTime::CDateTime(double ole_date) : time_{} {
  if (!VariantTimeToSystemTime(ole_date, &time_)) time_ = SYSTEMTIME{};
}

CDateTime::CDateTime(const FILETIME& file_time) : time_{} {
  if (!FileTimeToSystemTime(&file_time, &time_)) time_ = SYSTEMTIME{};
}

CDateTime::CDateTime(const SYSTEMTIME& system_time) : time_(system_time) {}
CDateTime::CDateTime(const CDateTime& other) = default;

CDateTime& CDateTime::operator=(const CDateTime& other) {
  if (this != &other) time_ = other.time_;
  return *this;
}

CDateTime::~CDateTime() = default;

SYSTEMTIME CDateTime::AsSystemtime() const { return time_; }

double CDateTime::AsOledate() const {
  SYSTEMTIME copy = time_;
  double date = 0.0;
  if (!SystemTimeToVariantTime(&copy, &date)) return 0.0;
  return date;
}

FILETIME CDateTime::AsFiletime() const {
  FILETIME file_time{};
  if (!SystemTimeToFileTime(&time_, &file_time)) return FILETIME{};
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
