// The catalog store: real catalogs (PKCS #7 signed trust lists made by
// openssl) go in and out of the system folder's CatRoot; files that are
// not catalogs, missing files and member names with folders are refused
// and leave the store as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/svc/tests/SvcFixture.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/wintrust.h"

namespace {

namespace stdfs = std::filesystem;

// The tests name files by Windows paths, sources on drive M: and results under this folder, and
// StoreFile turns the latter into host paths so the outcome is checked on disk and not only
// through the catalog calls.
constexpr const char16_t* kStore = u"C:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

// Reads in binary so that copies compare byte for byte; a file that cannot be opened gives an
// empty string.
std::string Bytes(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CatalogAdminTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    m_media = prefix_ / "media";
    stdfs::create_directories(m_media);
    ASSERT_EQ(win::fs::AttachDrive('M', m_media), 0u);
    // The quote opened here is closed by the first character of the next literal, giving cd
    // '<media>/' as one shell word.
    const std::string folder = "'" + m_media.string() + "/";
    // The two signed files differ in content type: driver.cat carries the trust list's OID,
    // signed-data.p7 the default plain data. The && chain makes a failure of any step fail the
    // assertion.
    ASSERT_EQ(
        std::system(("cd " + folder +
                     "' && echo 'the trust list' > content && "
                     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem "
                     "-out cert.pem -subj /CN=Publisher -days 1 2>/dev/null && "
                     "openssl cms -sign -binary -nodetach -in content -signer cert.pem -inkey key.pem -outform DER "
                     "-econtent_type 1.3.6.1.4.1.311.10.1 -out driver.cat && "
                     "openssl cms -sign -binary -nodetach -in content -signer cert.pem -inkey key.pem -outform DER "
                     "-out signed-data.p7 && echo 'not a catalog' > text.cat")
                        .c_str()),
        0);
    ASSERT_TRUE(CryptCATAdminAcquireContext(&m_admin, nullptr, 0));
  }
  void TearDown() override {
    // TearDown runs even when an assertion ended SetUp early, and then the context may still be
    // null.
    if (m_admin) {
      EXPECT_TRUE(CryptCATAdminReleaseContext(m_admin, 0));
    }
    MachineTest::TearDown();
  }

  stdfs::path StoreFile(const std::u16string& name) {
    stdfs::path host;
    win::fs::HostPathOf(std::u16string(kStore) + u"\\" + name, &host);
    return host;
  }

  stdfs::path m_media;
  HCATADMIN m_admin = nullptr;
};

TEST_F(CatalogAdminTest, ACatalogGoesIntoTheStoreUnderItsMemberNameAndOutAgain) {
  HCATINFO added = CryptCATAdminAddCatalog(m_admin, u"M:\\driver.cat", u"trevfs.cat", 0);
  ASSERT_NE(added, nullptr) << GetLastError();
  EXPECT_TRUE(CryptCATAdminReleaseCatalogContext(m_admin, added, 0));
  EXPECT_EQ(Bytes(StoreFile(u"trevfs.cat")), Bytes(m_media / "driver.cat"));
  // Added again: replaced, nothing left beside it.
  added = CryptCATAdminAddCatalog(m_admin, u"M:\\driver.cat", u"trevfs.cat", 0);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(CryptCATAdminReleaseCatalogContext(m_admin, added, 0));
  // Counts every entry of the folder, so a leftover temporary or a second copy would give 2.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(StoreFile(u"trevfs.cat").parent_path()), {}), 1);

  EXPECT_TRUE(CryptCATAdminRemoveCatalog(m_admin, u"trevfs.cat", 0));
  EXPECT_FALSE(stdfs::exists(StoreFile(u"trevfs.cat")));
  EXPECT_FALSE(CryptCATAdminRemoveCatalog(m_admin, u"trevfs.cat", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CatalogAdminTest, WhatIsNoCatalogOrNamesAnotherFolderIsRefused) {
  // The last two rows use the valid driver.cat, so only the member name can be the reason for
  // refusal.
  const struct {
    const char16_t* file;
    const char16_t* member;
    DWORD error;
  } cases[] = {
      {u"M:\\signed-data.p7", u"trevfs.cat", ERROR_BAD_FORMAT},  // signed, but plain data
      {u"M:\\text.cat", u"trevfs.cat", ERROR_BAD_FORMAT},
      {u"M:\\missing.cat", u"trevfs.cat", ERROR_FILE_NOT_FOUND},
      {u"M:\\driver.cat", u"..\\trevfs.cat", ERROR_INVALID_PARAMETER},
      {u"M:\\driver.cat", u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cleared so that a code left by the row before, such as the first row's ERROR_BAD_FORMAT,
    // cannot pass for this row's.
    SetLastError(0);
    EXPECT_EQ(CryptCATAdminAddCatalog(m_admin, c.file, c.member, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(stdfs::exists(StoreFile(u"trevfs.cat")));
  // From the store folder this name would reach System32\drivers. ERROR_INVALID_PARAMETER, not
  // ERROR_FILE_NOT_FOUND, shows the name itself is refused.
  EXPECT_FALSE(CryptCATAdminRemoveCatalog(m_admin, u"..\\..\\drivers\\TrevFS.sys", 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
