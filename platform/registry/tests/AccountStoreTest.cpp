// An account's store (users/<SID>.db) is a file that account may write as
// it likes, and root's registry opens it: SQL the file carries (a trigger)
// never runs in root's writes, and a damaged file is an error for that
// hive alone.
#include <sqlite3.h>

#include <fstream>

#include "platform/registry/Hives.h"
#include "platform/registry/tests/RegistryFixture.h"
#include "win/text.h"

namespace {

constexpr char16_t kCrafted[] = u"S-1-5-21-1847392017-2847163050-3381920471-7781";
constexpr char16_t kDamaged[] = u"S-1-5-21-1847392017-2847163050-3381920471-7782";

TEST_F(RegistryTest, AnAccountStoreRunsNoneOfItsOwnSqlAndADamagedOneFailsAlone) {
  std::shared_ptr<win::registry::CHive> hive;
  ASSERT_EQ(win::registry::CreateUserHive(kCrafted, &hive), ERROR_SUCCESS);
  const std::u16string software = std::u16string(kCrafted) + u"\\Software";
  ASSERT_EQ(win::registry::SetDword(HKEY_USERS, software + u"\\Kept", u"D", 1), ERROR_SUCCESS);
  // The account adds a trigger that would empty its hive at root's next write.
  {
    sqlite3* db = nullptr;
    const std::string file = (prefix_ / "registry" / "users" / (win::ToUtf8(kCrafted) + ".db")).string();
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM keys WHERE id != 1; END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(win::registry::SetDword(HKEY_USERS, software, u"Written", 2), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_USERS, software + u"\\Kept", u"D", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  hive.reset();

  // A store of bytes that are no database: an error for that hive, the
  // others as they were.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mark", u"M", 3), ERROR_SUCCESS);
  std::ofstream(prefix_ / "registry" / "users" / (win::ToUtf8(kDamaged) + ".db"), std::ios::binary)
      << std::string(8192, '\x5a');
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_USERS, kDamaged, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mark", u"M", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(win::registry::GetDword(HKEY_USERS, software, u"Written", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
}

}  // namespace
