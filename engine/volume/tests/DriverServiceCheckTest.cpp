// The driver-service check of CVolume::Open: when the support driver's
// device is missing, the state of its service says why. A program of its
// own, because the driver must never have been loaded in the process.
#include <fstream>

#include "engine/volume/tests/VolumeTestSupport.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

using namespace volumetest;

namespace {
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
}  // namespace

class VolumeOpenTest : public VolumeImageTest {};

TEST_F(VolumeOpenTest, DriverServiceCheckExplainsAMissingDriver) {
  MakeFatImage(Dir() / "f.img", 16, 20, 4, {{"::/a.txt", 5000}}, {}, {});
  Attach('D', Dir() / "f.img");
  // The service names a program that is not a driver: its failed start is
  // the reason the engine gives.
  const std::filesystem::path bogus = Dir() / "NotADriver.sys";
  { std::ofstream(bogus) << "not a driver"; }
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kServiceKey, u"ImagePath", win::FromUtf8(bogus.string())),
            ERROR_SUCCESS);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, u"TrevFS", SERVICE_START);
  ASSERT_NE(service, nullptr);
  ASSERT_FALSE(StartServiceW(service, 0, nullptr));
  const DWORD startError = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_NE(startError, 0u);
  {
    CVolume volume(m_map, m_statistics);
    EXPECT_EQ(OpenModel(volume, 'D'), startError);
    EXPECT_EQ(volume.GetDriverHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(volume.GetVolumeHandle(), INVALID_HANDLE_VALUE);
  }
  // Without any service the manager's own answer stands.
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kServiceKey), ERROR_SUCCESS);
  CVolume volume(m_map, m_statistics);
  EXPECT_EQ(OpenModel(volume, 'D'), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}
