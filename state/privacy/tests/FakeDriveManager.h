// A stand-in for the engine's drive manager, registered in the test's own
// process: it records every PurgeFileOnReboot request and answers nothing
// else.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Nq2Engine.h"
#include "win/atl.h"

// Records purge requests so that a test can check what the code under test asked of the engine.
// PurgeFileOnReboot appends a path and type to one list shared by the whole process, and
// TakeRequests hands that list over and empties it. The list is static because the object is
// created through COM, so a test has no need to reach the instance. The other interface methods
// return E_NOTIMPL, so code that came to depend on one would see a failure.
class CFakeDriveManager : public win::atl::CComObjectRoot<IDriveManager> {
 public:
  // A function-local static in an inline member gives the program one list, however many source
  // files include the header. The function takes no lock itself: callers hold Lock() while they
  // use the reference.
  static std::vector<std::pair<std::u16string, LONG>>& Requests() {
    static std::vector<std::pair<std::u16string, LONG>> requests;
    return requests;
  }
  // Guards the list, since a request may arrive on a different thread from the one that reads it.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // Reading also resets: the list is moved out and an empty one is left, so a second call in a row
  // returns nothing. Tests use this both to check requests and to drop leftovers.
  static std::vector<std::pair<std::u16string, LONG>> TakeRequests() {
    std::lock_guard<std::mutex> guard(Lock());
    return std::exchange(Requests(), {});
  }

  HRESULT STDMETHODCALLTYPE PurgeFileOnReboot(BSTR profile_path, LONG file_purge_type) override {
    std::lock_guard<std::mutex> guard(Lock());
    // The length comes from the BSTR's own prefix, so the copy does not stop at an embedded null.
    // The copy is needed because the caller keeps ownership of the BSTR and may free it after the
    // call.
    Requests().emplace_back(std::u16string(profile_path, SysStringLen(profile_path)), file_purge_type);
    return S_OK;
  }
  // From here on the methods fail without touching their out parameters, so a caller must not read
  // those after the call.
  HRESULT STDMETHODCALLTYPE get_VolumeGuids(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DiskBitmapArraySize(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDrive(BSTR, IDrive**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveDrive(IDrive*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UpdateDriveStatus(BSTR, EDriveStatus, ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Analyze(IDrive*, EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DefragOnline(IDrive*, EDefragStrategy, EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DefragOnlineInSeries(VARIANT, EDefragStrategy, EOperationPriority) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DefragFiles(IDrive*, BSTR, EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanLockDrive(IDrive*, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBootTimeDefragStatus(IDrive*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ScheduleDriveForBootTimeDefrag(IDrive*, ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveDriveFromBootTimeDefrag(IDrive*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DefragOffline(IDrive*, EOfflineFlags, EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop(IDrive*, EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopAll(EOperationPriority) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFileExtents(BSTR, LONGLONG*, ULONG*, _ExtentInfo*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileExtentsCount(BSTR, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileNameFromId(BSTR, ULONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeBitmap(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeBitmapAsOf(BSTR, DATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStatisticsInfo(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUnmovableFiles(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShutdownWithUserCredentials(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MountVmFileAsDrive(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnMountVmFileAsDrive(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckAccess(ULONG*) override { return E_NOTIMPL; }
};
