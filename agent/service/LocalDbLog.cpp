// CAgentOp: ReadLocalDbLog and ClearLocalDbLog, the agent's access to the
// log records the suite keeps in the local database (see AgentOp.h).
#include <stdexcept>

#include "agent/data/AbstractDataValue.h"
#include "agent/service/AgentOp.h"
#include "common/access/AgentAccess.h"
#include "common/localdb/LocalDatabase.h"
#include "kvdb/DbOwners.h"
#include "kvdb/KvDb.h"
#include "kvdb/SqlBuilder.h"
#include "win/atl.h"
#include "win/text.h"

namespace {

// Serves the local log in pages: a read counts all rows in a time window, then copies one page of
// them into a tree of named values, and a clear deletes every row. Both take the object lock and
// check the caller's rights before opening the database. The database work reports failure by
// exceptions, which GuardDbOperation turns into HRESULTs so that none leaves a COM method. A
// caller receives either a completely filled tree or null.
constexpr char16_t kCountQuery[] =
    u"SELECT COUNT(*) \n"
    u"FROM Computers  \n"
    u"INNER JOIN Logs \n"
    u"ON Computers.ComputerId = Logs.ComputerId\n"
    u"WHERE Logs.LogTime <= %1% \n"
    u"AND Logs.LogTime   >= %2%;\n";

// In log order, ties by row, so that pages neither repeat nor skip a row.
constexpr char16_t kPageQuery[] =
    u"SELECT Computers.ComputerName,\n"
    u"       Logs.LogTime,\n"
    u"       Logs.Source,\n"
    u"       Logs.EventType,\n"
    u"       Logs.EventId,\n"
    u"       Logs.Message\n"
    u"FROM Computers\n"
    u"INNER JOIN Logs\n"
    u"ON Computers.ComputerId = Logs.ComputerId\n"
    u"WHERE Logs.LogTime <= %1%   \n"
    u"AND Logs.LogTime   >= %2%   \n"
    u"ORDER BY Logs.LogTime, Logs.rowid\n"
    u"LIMIT %3%,%4%;              \n";

using kvdb::HResultOfDbError;

kvdb::ConnectionPtr OpenLocalDb() { return kvdb::OpenOwnedConnection(nq2utils::GetLocalDbConnectionString()); }

void SetValue(INQ2AbstractData* tree, const std::u16string& node, const char16_t* name,
              const win::atl::CComVariant& value) {
  AbstractDataSetValue(tree, node, name, value);
}

// The root gets the two totals and each row a node of its own. With 250 rows in the window, offset
// 200 and max_points 100, TotalAvailableLogPoints is 250, the rows are nodes /1 to /50 and
// NumLogPoints is 50.
void FillLogTree(INQ2AbstractData* tree, DATE date_from, DATE date_to, LONG max_points, LONG offset) {
  kvdb::CSqlBuilder count(kCountQuery);
  // Parameter 1 is the upper limit, so the end date goes first. Both limits are inclusive; a start
  // after the end matches nothing.
  count.SetParam(1, date_to);
  count.SetParam(2, date_from);
  kvdb::CSqlBuilder page(kPageQuery);
  page.SetParam(1, date_to);
  page.SetParam(2, date_from);
  // LIMIT with a comma takes the rows to skip first, then the number to return.
  page.SetParam(3, static_cast<int>(offset));
  page.SetParam(4, static_cast<int>(max_points));

  kvdb::ConnectionPtr connection = OpenLocalDb();
  {
    // The block closes the count's reader before the page query starts.
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(count.CreateSql()));
    if (reader->Next())
      SetValue(tree, u"/", u"TotalAvailableLogPoints", win::atl::CComVariant(LONG{reader->GetInt(0)}));
  }
  kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(page.CreateSql()));
  LONG taken = 0;
  // The limit is tested before a row is fetched, so a zero or negative max_points yields no rows,
  // whatever the query would return.
  while (taken < max_points && reader->Next()) {
    // Numbering restarts at 1 on each page; the offset is not added.
    const std::u16string node = u"/" + win::FromUtf8(std::to_string(taken + 1));
    SetValue(tree, node, u"ComputerName", win::atl::CComVariant(reader->GetString(0).c_str()));
    SetValue(tree, node, u"LogTime", win::atl::CComVariant(reader->GetDouble(1)));
    SetValue(tree, node, u"Source", win::atl::CComVariant(reader->GetString(2).c_str()));
    SetValue(tree, node, u"EventType", win::atl::CComVariant(LONG{reader->GetInt(3)}));
    SetValue(tree, node, u"EventId", win::atl::CComVariant(LONG{reader->GetInt(4)}));
    SetValue(tree, node, u"Message", win::atl::CComVariant(reader->GetString(5).c_str()));
    ++taken;
  }
  SetValue(tree, u"/", u"NumLogPoints", win::atl::CComVariant(taken));
}

// The operation's result for whatever a step threw: a database error, a
// tree value that could not be set, a column the reader does not have.
template <typename Body>
HRESULT GuardDbOperation(Body body) {
  try {
    body();
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return HResultOfDbError(error);
  } catch (const CAbstractDataError& error) {
    return error.hr;
  } catch (const std::bad_alloc&) {
    // Must stay ahead of std::exception, its base class, which would otherwise turn it into
    // E_FAIL.
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace

HRESULT CAgentOp::ReadLocalDbLog(DATE date_from, DATE date_to, LONG max_points, LONG offset,
                                 INQ2AbstractData** log_data) {
  if (!log_data) return E_POINTER;
  *log_data = nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckCallerMayRead(); FAILED(hr)) return hr;
  win::atl::CComPtr<INQ2AbstractData> tree;
  HRESULT hr = tree.CoCreateInstance(CLSID_NQ2AbstractData, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  // The tree stays local until it is filled; after a failure the smart pointer releases the
  // partial one.
  hr = GuardDbOperation([&] { FillLogTree(tree, date_from, date_to, max_points, offset); });
  if (FAILED(hr)) return hr;
  *log_data = tree.Detach();
  return S_OK;
}

HRESULT CAgentOp::ClearLocalDbLog() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  // Only Logs is emptied; the rows of Computers stay.
  return GuardDbOperation([] { OpenLocalDb()->GetCommand()->Execute(u"DELETE FROM Logs;\n"); });
}
