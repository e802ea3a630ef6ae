// Hives written while names were folded over Latin, Greek and Cyrillic only
// (hive version 1) stored other letters unfolded; opening such a hive folds
// them again once, so a key and a value written then are still found by
// either case.
#include <sqlite3.h>

#include <cstdio>

#include "platform/registry/tests/RegistryFixture.h"

namespace {

// Rewrites the stored folds of every key and value the way version 1 made
// them for letters outside those scripts (the name itself), and marks the
// hive version 1. The hive is rewritten into a new file that replaces the
// old one, as a hive restored from an older prefix would be.
void DowngradeFolds(const std::filesystem::path& hive) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
  for (const char* table : {"keys", "vals"}) {
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* change = nullptr;
    const std::string select = std::string("SELECT id, name FROM ") + table;
    const std::string update = std::string("UPDATE ") + table + " SET fold = ?1 WHERE id = ?2";
    ASSERT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &rows, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, update.c_str(), -1, &change, nullptr), SQLITE_OK);
    while (sqlite3_step(rows) == SQLITE_ROW) {
      const auto* name = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 1));
      std::string big_endian;
      for (int i = 0; i + 1 < sqlite3_column_bytes(rows, 1); i += 2) {
        char16_t c = static_cast<char16_t>(name[i] | (name[i + 1] << 8));
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        big_endian += static_cast<char>(c >> 8);
        big_endian += static_cast<char>(c & 0xFF);
      }
      sqlite3_bind_blob(change, 1, big_endian.data(), static_cast<int>(big_endian.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(change, 2, sqlite3_column_int64(rows, 0));
      ASSERT_EQ(sqlite3_step(change), SQLITE_DONE);
      sqlite3_reset(change);
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(change);
  }
  ASSERT_EQ(sqlite3_exec(db, "UPDATE hive SET version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::filesystem::path copy = hive.string() + ".old";
  ASSERT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + copy.string() + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::filesystem::rename(copy, hive);
}

TEST_F(RegistryTest, NamesOfAnOlderHiveAreFoundByEitherCaseAfterItsFoldsAreRedone) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\աբգ");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"ժէ", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  DowngradeFolds(prefix_ / "registry" / "machine.db");

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ԱԲԳ", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"ԺԷ", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
  // ASCII names were folded alike before and after.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\աբգ", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
