// The ADO back end's reader: a static read-only "ADODB.Recordset" and
// whether the next Next goes to its first record.
#pragma once

#include "db/src/AdoDbConnection.h"

namespace kvdb {

class CAdoDbReader final : public IDbReader {
 public:
  // Takes an open recordset; the reader starts before its first record.
  CAdoDbReader(CAdoDbConnection& connection, win::atl::CComPtr<IAdoRecordset> recordset);

  bool Next() override;
  void Reset() override;
  void Destroy() override;
  int GetColumnCount() override;
  std::u16string GetColumnName(int index) override;
  std::int32_t GetInt(int index) override;
  std::int64_t GetInt64(int index) override;
  double GetDouble(int index) override;
  std::u16string GetString(int index) override;
  CDateTime GetDate(int index) override;

 private:
  ~CAdoDbReader() override;
  IAdoRecordset* Recordset() const;
  bool AtEnd() const;
  win::atl::CComPtr<IAdoField> Field(int index) const;
  // The current record's value of the column, converted to `type` with the
  // system's variant conversion unless it has that type already.
  win::atl::CComVariant Value(int index, VARTYPE type) const;

  CAdoDbConnection& m_connection;
  win::atl::CComPtr<IAdoRecordset> m_recordset;
  bool m_firstRow = true;
};

}  // namespace kvdb
