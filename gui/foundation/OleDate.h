// Date-times as the COM servers exchange them: OLE Automation DATE values,
// where 949998.0 (1 January 4501) and anything later means "no date". No
// time-zone conversion happens either way: the fields are taken as they
// are and come back marked as local time.
#pragma once

#include <QDateTime>

inline constexpr double kNoDate = 949998.0;

// kNoDate for a null or invalid date-time, and for one the DATE range
// cannot hold (before the year 100 or after 9999).
double DateTimeToVariantTime(const QDateTime& date_time);
// A null QDateTime for kNoDate and later, and for values the DATE range
// does not hold.
QDateTime VariantTimeToDateTime(double date);
// The local date-time of a UTC OLE date, with the zone's offset in force
// at that date (summer or winter time); null as VariantTimeToDateTime.
QDateTime UtcVariantTimeToLocalDateTime(double date);
