// CDateTime: a date and time held as a Windows SYSTEMTIME, the conversion
// point between the OLE dates that every table stores (days since
// 30 December 1899, UTC) and the system's time types.
#pragma once

#include "kvdb/Export.h"
#include "win/types.h"

namespace kvdb {

class KVDB_EXPORT CDateTime {
 public:
  CDateTime();                 // all fields zero
  CDateTime(double ole_date);  // whole seconds
  CDateTime(const FILETIME& file_time);
  CDateTime(const SYSTEMTIME& system_time);
  CDateTime(const CDateTime& other);
  CDateTime& operator=(const CDateTime& other);
  ~CDateTime();

  SYSTEMTIME AsSystemtime() const;
  double AsOledate() const;
  FILETIME AsFiletime() const;

  // The names are spelt so throughout the suite.
  static CDateTime GetGurrentUtc();
  static CDateTime GetGurrentLocal();

 private:
  SYSTEMTIME m_time;
};

}  // namespace kvdb
