// The ADO back end against a real SQLite database file, reached through
// the platform's data objects ("ADODB.Connection", "ADODB.Recordset") and
// the SQLite ODBC driver: reading and writing, the reader's moves, the
// variant conversions and the errors, and the objects called by IDispatch.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Ado.h"
#include "db/tests/AdoTestSupport.h"
#include "kvdb/DbOwners.h"
#include "kvdb/KvDb.h"
#include "win/atl.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
using win::atl::CComVariant;

// Runs the ADO back end of kvdb against a small SQLite file that is made afresh for each test.
// Statements go in through the connection, its command and its transaction, and results come back
// through a reader or, to see what really reached the file, through the SQLite library. The object
// registrations are shared by the whole program, so a test that changes them puts them back before
// it ends. The last test leaves kvdb out and drives the data objects by name. The environment must
// be added before the tests start, hence this initializer, whose comma expression only supplies a
// value to store.
[[maybe_unused]] const bool g_environment = (adotest::AddAdoEnvironment("ado"), true);

using adotest::ErrorOf;
using Connection = kvdb::ConnectionPtr;
using Reader = kvdb::ReaderPtr;

// Each test works on its own m_file: SetUp fills it, Open reaches it through the driver and
// ReadDirectly through SQLite.
class AdoBackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix outlives the single test, so the file takes the test's name. With one shared
    // name, the second test's "create table" would meet the table of the first.
    m_file = adotest::Prefix().path() /
             (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    // The database is made by the SQLite library itself.
    sqlite3* db = nullptr;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a file
    // without its table.
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    // One call runs both statements. The values are picked for the reads below: 2.5 serves as a
    // number and as a date, 5000000000 does not fit 32 bits, and note is NULL.
    ASSERT_EQ(sqlite3_exec(db,
                           "create table item (id integer primary key, name text, size integer, ratio real, "
                           "big integer, note text);"
                           "insert into item values (1, 'one', 42, 2.5, 5000000000, null);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  // Has no "ADO:" in front, because the IDispatch test hands the same text straight to the
  // connection object's Open.
  std::u16string ConnectionString() const {
    return u"DRIVER=" + win::FromUtf8(CALVORIX_SQLITE_ODBC_DRIVER) + u";Database=" + win::FromUtf8(m_file.string());
  }
  // A function that returns a value cannot use ASSERT, so a null connection is only recorded here
  // and callers must check the result before using it.
  Connection Open() {
    Connection connection(kvdb::GetDbManager()->OpenConnection(u"ADO:" + ConnectionString()));
    EXPECT_TRUE(connection);
    return connection;
  }
  // The returned guard takes over the raw reader. The tests declare their readers after the
  // connection, so the readers are destroyed first.
  Reader Query(kvdb::IDbConnection& connection, const std::u16string& sql) {
    return Reader(connection.GetCommand()->ExecuteQuery(sql));
  }
  // The first column of every row, read by the SQLite library.
  std::string ReadDirectly(const char* sql) {
    // A connection of its own sees only committed rows, which is what lets the transaction test
    // tell a commit from a mere write.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
    std::string all;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite returns a null pointer for an SQL NULL, which is written out as the word NULL.
      // Names 'one' and 'kept' give "one;kept;", and a result without rows gives an empty string.
      const unsigned char* text = sqlite3_column_text(statement, 0);
      all += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string(";");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return all;
  }

  std::filesystem::path m_file;
};

TEST_F(AdoBackEndTest, PrefixOpensTheDataObjectsOnlyWhenTheyAreRegistered) {
  ASSERT_EQ(adotest::AdoServer("DllUnregisterServer")(), S_OK);
  // Without the registration the manager returns null and does not throw. This is an EXPECT so
  // that the registration below still happens when the check fails.
  EXPECT_EQ(kvdb::GetDbManager()->OpenConnection(u"ADO:" + ConnectionString()), nullptr);
  ASSERT_EQ(adotest::AdoServer("DllRegisterServer")(), S_OK);
  // The prefix is matched without regard to case.
  for (const char16_t* prefix : {u"ADO:", u"ado:", u"Ado:"}) {
    Connection connection(kvdb::GetDbManager()->OpenConnection(prefix + ConnectionString()));
    EXPECT_TRUE(connection) << win::ToUtf8(prefix);
  }
}

TEST_F(AdoBackEndTest, WritesAndReadsTheFile) {
  Connection connection = Open();
  ASSERT_TRUE(connection);
  // The name holds one letter outside ASCII, U+00F6, so the check that follows also covers the way
  // from UTF-16 to the two UTF-8 bytes C3 B6 in the file.
  connection->GetCommand()->Execute(u"insert into item (id, name, size, ratio) values (2, 'tw\u00f6', 7, 0.25)");
  EXPECT_EQ(ReadDirectly("select name from item order by id"), "one;tw\xc3\xb6;");

  Reader reader = Query(*connection, u"select id, name, size, ratio, big from item order by id");
  ASSERT_EQ(reader->GetColumnCount(), 5);
  EXPECT_EQ(reader->GetColumnName(0), u"id");
  EXPECT_EQ(reader->GetColumnName(4), u"big");
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt(0), 1);
  EXPECT_EQ(reader->GetString(1), u"one");
  // The same integer field is read as 32 bits, 64 bits and text; reading it one way does not use
  // it up for the next.
  EXPECT_EQ(reader->GetInt(2), 42);
  EXPECT_EQ(reader->GetInt64(2), 42);
  EXPECT_EQ(reader->GetString(2), u"42");
  EXPECT_DOUBLE_EQ(reader->GetDouble(3), 2.5);
  // An OLE date of 2.5: 1 January 1900, noon.
  SYSTEMTIME when = reader->GetDate(3).AsSystemtime();
  EXPECT_EQ(when.wYear, 1900);
  EXPECT_EQ(when.wMonth, 1);
  EXPECT_EQ(when.wDay, 1);
  EXPECT_EQ(when.wHour, 12);
  // A value past 32 bits in an integer column keeps all its bits.
  EXPECT_EQ(reader->GetInt64(4), 5000000000LL);
  // 5000000000 is above 2147483647, so the narrowing fails instead of cutting bits off. The error
  // keeps the low half of the HRESULT 0x8002000A.
  EXPECT_EQ(ErrorOf([&] { reader->GetInt(4); }).Error(), 0x000Au);  // DISP_E_OVERFLOW
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetString(1), u"tw\u00f6");
  EXPECT_DOUBLE_EQ(reader->GetDouble(3), 0.25);
  EXPECT_FALSE(reader->Next());
}

// Covers both ends of a reader's walk: Next past the end keeps answering false without an error,
// and Reset goes back to before the first row, so that Next must be called again before a read.
TEST_F(AdoBackEndTest, EmptyAndOneRowResultsAndReset) {
  Connection connection = Open();
  ASSERT_TRUE(connection);
  Reader empty = Query(*connection, u"select id from item where id = 99");
  EXPECT_FALSE(empty->Next());
  empty->Reset();  // RecordCount 0: no move
  EXPECT_FALSE(empty->Next());

  Reader one = Query(*connection, u"select name from item");
  EXPECT_TRUE(one->Next());
  EXPECT_EQ(one->GetString(0), u"one");
  EXPECT_FALSE(one->Next());
  EXPECT_FALSE(one->Next());
  one->Reset();
  EXPECT_TRUE(one->Next());
  EXPECT_EQ(one->GetString(0), u"one");
  EXPECT_FALSE(one->Next());
}

TEST_F(AdoBackEndTest, ValuesConvertWithTheSystemsVariantRules) {
  Connection connection = Open();
  ASSERT_TRUE(connection);
  // The first two columns are text literals, so the numeric reads below have to parse text: '42'
  // succeeds and 'x' fails.
  Reader reader = Query(*connection, u"select '42', 'x', note from item");
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt(0), 42);
  EXPECT_EQ(reader->GetInt64(0), 42);
  EXPECT_DOUBLE_EQ(reader->GetDouble(0), 42.0);
  // A letter is no number: DISP_E_TYPEMISMATCH, code 5.
  EXPECT_EQ(ErrorOf([&] { reader->GetInt(1); }).Error(), 5u);
  EXPECT_EQ(ErrorOf([&] { reader->GetDouble(1); }).Error(), 5u);
  // A NULL field converts to nothing (DISP_E_TYPEMISMATCH), unlike in
  // SQLite files.
  const std::function<void()> null_reads[] = {
      [&] { reader->GetInt(2); },    [&] { reader->GetInt64(2); }, [&] { reader->GetDouble(2); },
      [&] { reader->GetString(2); }, [&] { reader->GetDate(2); },
  };
  // Each entry captures the reader by reference and tries one getter on the same NULL field, so
  // the row must stay current throughout the loop.
  for (const auto& read : null_reads) {
    kvdb::CDbError error = ErrorOf(read);
    EXPECT_EQ(error.Error(), 5u);
    // A failed conversion brings a code but no text, unlike the driver errors checked in
    // FailuresCarryTheLow16BitsAndTheDescription.
    EXPECT_TRUE(error.Description().empty());
  }
}

TEST_F(AdoBackEndTest, ExecuteDiscardsRowsAndTransactionsCommitOrRollBack) {
  Connection connection = Open();
  ASSERT_TRUE(connection);
  // Execute takes a statement that yields rows, and the connection can still begin a transaction
  // right after it.
  connection->GetCommand()->Execute(u"select * from item");
  connection->GetTransaction()->Begin();
  connection->GetCommand()->Execute(u"insert into item (id, name) values (10, 'gone')");
  connection->GetTransaction()->Rollback();
  connection->GetTransaction()->Begin();
  connection->GetCommand()->Execute(u"insert into item (id, name) values (11, 'kept')");
  connection->GetTransaction()->Commit();
  // Row 10 was rolled back and row 11 committed, so a second connection finds only 'one' and
  // 'kept'.
  EXPECT_EQ(ReadDirectly("select name from item order by id"), "one;kept;");
  // Outside a transaction every statement commits by itself.
  connection->GetCommand()->Execute(u"delete from item where id = 11");
  EXPECT_EQ(ReadDirectly("select name from item order by id"), "one;");
}

TEST_F(AdoBackEndTest, FailuresCarryTheLow16BitsAndTheDescription) {
  Connection connection = Open();
  ASSERT_TRUE(connection);
  // The driver's diagnostic, as E_FAIL.
  kvdb::CDbError bad_sql = ErrorOf([&] { connection->GetCommand()->Execute(u"insert into nowhere values (1)"); });
  // E_FAIL is 0x80004005, and its low 16 bits are 0x4005.
  EXPECT_EQ(bad_sql.Error(), 0x4005u);
  // Only a part of the message is compared, so words that the driver puts around SQLite's text do
  // not matter.
  EXPECT_NE(win::ToUtf8(bad_sql.Description()).find("no such table"), std::string::npos)
      << win::ToUtf8(bad_sql.Description());
  kvdb::CDbError bad_query = ErrorOf([&] { Query(*connection, u"select nothing from nowhere"); });
  EXPECT_EQ(bad_query.Error(), 0x4005u);
  EXPECT_FALSE(bad_query.Description().empty());
  // A column past the last: the item is not in the collection (3265).
  Reader reader = Query(*connection, u"select id from item");
  ASSERT_TRUE(reader->Next());
  // The query has one column, index 0, so index 1 is the first one past the end. The failure
  // leaves the reader on its row, which is read again below.
  kvdb::CDbError past = ErrorOf([&] { reader->GetInt(1); });
  EXPECT_EQ(past.Error(), 0x0CC1u);
  EXPECT_FALSE(past.Description().empty());
  // Commit without a transaction.
  EXPECT_EQ(ErrorOf([&] { connection->GetTransaction()->Commit(); }).Error(), 0x0C93u);
  // The connection is still usable after each failure.
  EXPECT_EQ(reader->GetInt(0), 1);

  // A driver that does not exist: the connection cannot be opened.
  kvdb::CDbError no_driver =
      ErrorOf([&] { kvdb::GetDbManager()->OpenConnection(u"ADO:DRIVER=/nonexistent/driver.so;Database=x.db"); });
  EXPECT_EQ(no_driver.Error(), 0x4005u);
  EXPECT_FALSE(no_driver.Description().empty());
}

TEST_F(AdoBackEndTest, ObjectsWithoutTheInterfaceFailEveryOperationWithAnInvalidPointer) {
  WCHAR connection_clsid[40], recordset_clsid[40];
  // A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 is enough.
  StringFromGUID2(CLSID_AdoConnection, connection_clsid, 40);
  StringFromGUID2(CLSID_AdoRecordset, recordset_clsid, 40);
  // Each ProgID names the other class, which lacks the interface asked for.
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"ADODB.Connection\\CLSID", u"", recordset_clsid),
            ERROR_SUCCESS);
  // The low half of E_POINTER, 0x80004003. The object is created, but the interface the back end
  // needs is not there.
  EXPECT_EQ(ErrorOf([&] { kvdb::GetDbManager()->OpenConnection(u"ADO:" + ConnectionString()); }).Error(), 0x4003u);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"ADODB.Connection\\CLSID", u"", connection_clsid),
            ERROR_SUCCESS);

  // Opened while both names are right again, so that only the creation of the recordset can fail
  // in the next step.
  Connection connection = Open();
  ASSERT_TRUE(connection);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"ADODB.Recordset\\CLSID", u"", connection_clsid),
            ERROR_SUCCESS);
  EXPECT_EQ(ErrorOf([&] { Query(*connection, u"select id from item"); }).Error(), 0x4003u);
  // Registering the library again writes the recordset's own class back, which the query after it
  // confirms.
  ASSERT_EQ(adotest::AdoServer("DllRegisterServer")(), S_OK);
  Reader reader = Query(*connection, u"select id from item");
  EXPECT_TRUE(reader->Next());
}

// ---------------------------------------------------------------- the objects by IDispatch
DISPID IdOf(IDispatch* object, const char16_t* name) {
  // GetIDsOfNames takes pointers to writable text, so the name is copied first.
  std::u16string text = name;
  LPOLESTR names[] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << win::ToUtf8(name);
  return id;
}

// Arguments in the caller's order (the call passes them last first).
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<CComVariant> args, VARIANT* result,
             EXCEPINFO* exception = nullptr) {
  // These are shallow copies: strings and objects still belong to args, which lives until the call
  // returns, so the copies must not be cleared. With four arguments, the first one ends up at
  // index 3.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, nullptr);
}

TEST_F(AdoBackEndTest, ObjectsAnswerByIDispatch) {
  CComPtr<IDispatch> connection;
  ASSERT_EQ(connection.CoCreateInstance(u"ADODB.Connection", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComVariant none;
  ASSERT_EQ(
      Call(connection, u"Open", DISPATCH_METHOD,
           {CComVariant(ConnectionString().c_str()), CComVariant(u""), CComVariant(u""), CComVariant(LONG{-1})}, &none),
      S_OK);
  // Execute with the count of affected records by reference.
  CComVariant affected;
  // A plain VARIANT that owns nothing and points at affected. Copying it into a CComVariant copies
  // the pointer, so the count is written to affected itself.
  VARIANT by_reference;
  VariantInit(&by_reference);
  by_reference.vt = VT_BYREF | VT_VARIANT;
  by_reference.pvarVal = &affected;
  CComVariant no_rows;
  ASSERT_EQ(Call(connection, u"Execute", DISPATCH_METHOD,
                 {CComVariant(u"update item set size = size + 1"), CComVariant(by_reference), CComVariant(LONG{128})},
                 &no_rows),
            S_OK);
  EXPECT_EQ(affected.vt, VT_I4);
  // The table has one row, and its size goes from 42 to 43, the value read through the recordset
  // further down.
  EXPECT_EQ(affected.lVal, 1);
  // A failure comes back as an exception with the driver's text.
  EXCEPINFO exception{};
  CComVariant failed;
  EXPECT_EQ(Call(connection, u"Execute", DISPATCH_METHOD, {CComVariant(u"drop table nowhere")}, &failed, &exception),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_NE(win::ToUtf8(std::u16string(exception.bstrDescription ? exception.bstrDescription : u"")).find("nowhere"),
            std::string::npos);
  // The caller of Invoke owns the three strings of the exception and has to free them.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);

  CComPtr<IDispatch> recordset;
  ASSERT_EQ(recordset.CoCreateInstance(u"ADODB.Recordset", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(Call(recordset, u"Open", DISPATCH_METHOD,
                 {CComVariant(u"select size from item"), CComVariant(static_cast<IUnknown*>(connection.get())),
                  CComVariant(LONG{3}), CComVariant(LONG{1}), CComVariant(LONG{1})},
                 &none),
            S_OK);
  CComVariant at_end;
  ASSERT_EQ(Call(recordset, u"EOF", DISPATCH_PROPERTYGET, {}, &at_end), S_OK);
  EXPECT_EQ(at_end.vt, VT_BOOL);
  // A recordset with rows opens on its first record, so the value can be read without a MoveNext.
  EXPECT_EQ(at_end.boolVal, VARIANT_FALSE);
  CComVariant fields;
  ASSERT_EQ(Call(recordset, u"Fields", DISPATCH_PROPERTYGET, {}, &fields), S_OK);
  ASSERT_TRUE(fields.vt == VT_DISPATCH || fields.vt == VT_UNKNOWN);
  CComPtr<IDispatch> fields_object;
  // IDispatch derives from IUnknown and both pointers share the variant's union, so punkVal works
  // for either type accepted above.
  ASSERT_EQ(fields.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&fields_object)), S_OK);
  CComVariant field;
  // The column is called "size"; the lookup by name ignores case.
  ASSERT_EQ(Call(fields_object, u"Item", DISPATCH_PROPERTYGET, {CComVariant(u"SIZE")}, &field), S_OK);
  CComPtr<IDispatch> field_object;
  ASSERT_EQ(field.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&field_object)), S_OK);
  CComVariant value;
  ASSERT_EQ(Call(field_object, u"Value", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 43);
  ASSERT_EQ(Call(recordset, u"MoveNext", DISPATCH_METHOD, {}, &none), S_OK);
  // Past the last record the field has no value.
  EXPECT_EQ(Call(field_object, u"Value", DISPATCH_PROPERTYGET, {}, &value, &exception), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, static_cast<HRESULT>(0x800A0BCDu));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  EXPECT_EQ(Call(recordset, u"Close", DISPATCH_METHOD, {}, &none), S_OK);
  EXPECT_EQ(Call(connection, u"Close", DISPATCH_METHOD, {}, &none), S_OK);
  // A closed connection refuses its work.
  EXPECT_EQ(Call(connection, u"Close", DISPATCH_METHOD, {}, &none, &exception), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, static_cast<HRESULT>(0x800A0E78u));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

}  // namespace
