/*
 * Converts between Qt date-times, OLE dates and display text by way of SYSTEMTIME fields. UTC
 * becomes local time along two routes that can differ by the summer-time hour: the Qt one uses the
 * offset valid at the converted date, the FILETIME one the offset valid today. A value from
 * VariantTimeLocalToUtc should therefore go back through VariantTimeUtcToLocal, not through
 * UtcVariantTimeToLocalDateTime.
 */
#include "gui/foundation/OleDate.h"

#include "common/text/SystemTimeTexts.h"
#include "win/time.h"

double DateTimeToVariantTime(const QDateTime& date_time) {
  if (!date_time.isValid() || date_time.isNull()) return kNoDate;
  SYSTEMTIME st{};
  const QDate date = date_time.date();
  if (date.isValid() && !date.isNull()) {
    // Years outside the DATE range would not fit the field, nor convert.
    if (date.year() < 100 || date.year() > 9999) return kNoDate;
    st.wDay = static_cast<WORD>(date.day());
    st.wMonth = static_cast<WORD>(date.month());
    st.wYear = static_cast<WORD>(date.year());
  }
  const QTime time = date_time.time();
  if (time.isValid() && !time.isNull()) {
    st.wMilliseconds = static_cast<WORD>(time.msec());
    st.wSecond = static_cast<WORD>(time.second());
    st.wMinute = static_cast<WORD>(time.minute());
    st.wHour = static_cast<WORD>(time.hour());
  }
  double variant = kNoDate;
  // An OLE date counts days from 30 December 1899 with the time of day as the fraction, so 1
  // January 1900 at 12:00 becomes 2.5.
  if (!SystemTimeToVariantTime(&st, &variant)) return kNoDate;
  return variant;
}

QDateTime VariantTimeToDateTime(double date) {
  if (!(date < kNoDate)) return {};  // a NaN counts as no date as well
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return {};
  return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
                   Qt::LocalTime);
}

QDateTime UtcVariantTimeToLocalDateTime(double date) {
  QDateTime universal = VariantTimeToDateTime(date);
  if (!universal.isValid()) return {};
  // Relabels the fields as UTC without moving them, so that the next line does the shift: 12:00
  // stays 12:00 here and becomes 14:00 in a zone two hours ahead.
  universal.setTimeSpec(Qt::UTC);
  return universal.toLocalTime();
}

namespace {

// One conversion chain: OLE date, SYSTEMTIME, FILETIME, the shift, back.
// Only the last step's result counts; an earlier failure leaves zeroed
// fields that the last step then converts or refuses.
template <class Shift>
int ShiftVariantTime(double in, double* out, Shift shift) {
  SYSTEMTIME system{};
  VariantTimeToSystemTime(in, &system);
  FILETIME file{}, shifted{};
  // Both shift functions work on FILETIMEs and share one signature, hence this detour and the
  // Shift parameter.
  SystemTimeToFileTime(&system, &file);
  shift(&file, &shifted);
  SYSTEMTIME result{};
  FileTimeToSystemTime(&shifted, &result);
  return SystemTimeToVariantTime(&result, out);
}

}  // namespace

int VariantTimeLocalToUtc(double local_date, double* utc_date) {
  return ShiftVariantTime(local_date, utc_date, LocalFileTimeToFileTime);
}

int VariantTimeUtcToLocal(double utc_date, double* local_date) {
  return ShiftVariantTime(utc_date, local_date, FileTimeToLocalFileTime);
}

std::u16string UtcVariantTimeToText(double utc_date) {
  double local = 0;
  VariantTimeUtcToLocal(utc_date, &local);
  SYSTEMTIME system{};
  std::u16string date_text, time_text;
  if (VariantTimeToSystemTime(local, &system)) FormatSystemTimeTexts(system, date_text, time_text);
  return date_text + u", " + time_text;
}

double CurrentVariantTime() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

// One day is 1.0 in an OLE date: 45000.25 becomes 45001.25, the same time a day later.
double CurrentVariantTimePlusOneDay() { return CurrentVariantTime() + 1.0; }
