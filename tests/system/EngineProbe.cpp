// Nq2EngineProbe.exe: the engine program with one test class more. It runs
// the engine's own entry point and service module, so registration, the
// service start, the idle shutdown, caller rights and the notification
// records are those of the product; the class plays a recorded run (the
// reports an operation sends while it analyses a volume) through the
// module's IVolumeOpMonitor, since the drive manager and its operations are
// not part of this program.
//
// CALVORIX_TEST_ENGINE_IDLE_MS shortens the idle time before the engine
// ends, as for the engine program on a test machine.
#include <unistd.h>

#include "EngineProbe.h"
#include "common/access/CallerAccess.h"
#include "engine/server/EngineObjectMap.h"
#include "engine/server/EngineServiceModule.h"
#include "engine/server/VolumeStatistics.h"
#include "win/atl.h"

namespace {

class CEngineProbe : public win::atl::CComObjectRoot<IEngineProbe> {
 public:
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer_name, BSTR connection_id) override {
    HRESULT hr = CheckCallerMayRead();
    if (FAILED(hr)) return hr;
    return _Module.Subscribe(win::TextOf(computer_name), win::TextOf(connection_id));
  }
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR computer_name, BSTR connection_id) override {
    HRESULT hr = CheckCallerMayRead();
    if (FAILED(hr)) return hr;
    return _Module.UnSubscribe(win::TextOf(computer_name), win::TextOf(connection_id));
  }
  HRESULT STDMETHODCALLTYPE PlayRecording(BSTR volume_text) override {
    HRESULT hr = CheckCallerMayChangeState();
    if (FAILED(hr)) return hr;
    BSTR volume = volume_text;
    CVolumeStatistics statistics;
    statistics.NotProcessed().push_back(NotProcessedEntry{u"C:\\pagefile.sys", 4, 0, 1});
    const std::string image = statistics.SaveImage();
    win::atl::CComBSTR image_text = win::atl::CComBSTR::FromBytes(image.data(), static_cast<UINT>(image.size()));
    IVolumeOpMonitor& monitor = _Module;
    monitor.OperationStarted(volume);
    monitor.StatusChanged(volume, Status_Analyze, 0);
    monitor.Progress(volume, 0, win::atl::CComBSTR(u"Reading the volume"));
    monitor.PercentChanged(volume, 10);
    monitor.MapBlocks(volume, 2, 0, 100);
    monitor.Progress(volume, 20, win::atl::CComBSTR(u"Dropped within three seconds"));
    monitor.MapBlocks(volume, 3, 3590, 50);
    monitor.ThresholdNotExceeded(volume, 5);
    monitor.OutOfFreeSpace(volume);
    monitor.Statistics(volume, image_text);
    monitor.StatusChanged(volume, Status_Done, 100);
    monitor.OperationFinished(volume);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnmovableFiles(BSTR volume, BSTR* list) override {
    if (!list) return E_POINTER;
    std::vector<BYTE> bytes;
    HRESULT hr = _Module.GetUnmovableFiles(win::TextOf(volume), &bytes);
    if (FAILED(hr)) return hr;
    *list = win::atl::CComBSTR::FromBytes(bytes.data(), static_cast<UINT>(bytes.size())).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BusyStatus(LONG* busy) override {
    if (!busy) return E_POINTER;
    _Module.GetBusyStatus(busy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessId(LONG* pid) override {
    if (!pid) return E_POINTER;
    *pid = static_cast<LONG>(::getpid());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ServiceMode(LONG* service_mode) override {
    if (!service_mode) return E_POINTER;
    *service_mode = _Module.ServiceMode() ? 1 : 0;
    return S_OK;
  }

 private:
};

IClassFactory* MakeProbeFactory() { return new win::atl::CComClassFactory<CEngineProbe>(); }

const EngineClassRegistrar g_probe({&CLSID_EngineProbe, u"EngineProbe", &MakeProbeFactory});

}  // namespace

int main() { return EngineWinMain(); }
