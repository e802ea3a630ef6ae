// Date-times as the COM servers exchange them: OLE Automation DATE values,
// where 949998.0 (1 January 4501) and anything later means "no date". No
// time-zone conversion happens either way: the fields are taken as they
// are and come back marked as local time.
#pragma once

#include <QDateTime>
#include <string>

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

// OLE dates between UTC and local time. Both directions apply the bias in
// force now, not the one at the converted date, so each is the exact
// inverse of the other. Nonzero when the final conversion succeeded.
int VariantTimeLocalToUtc(double local_date, double* utc_date);
int VariantTimeUtcToLocal(double utc_date, double* local_date);
// The local date text, ", " and the local time text of a UTC date, in the
// system locale's default formats; ", " alone when it cannot be formatted.
std::u16string UtcVariantTimeToText(double utc_date);

// The UTC clock as an OLE date.
double CurrentVariantTime();
// The UTC clock plus exactly one day: the upper end of the agent's
// statistics-history queries, so that every row stamped up to a day ahead
// of now is taken.
double CurrentVariantTimePlusOneDay();
