#include "OleDate.h"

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
  universal.setTimeSpec(Qt::UTC);
  return universal.toLocalTime();
}
