// CAnalyze (see Analyze.h).
#include "engine/operations/Analyze.h"

#include "common/access/CallerAccess.h"
#include "engine/server/ProgressRelay.h"

HRESULT CAnalyze::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

void CAnalyze::OnLoadProgress(void* operation, std::uint32_t percent) {
  auto* self = static_cast<CAnalyze*>(operation);
  if (IDriveManager* manager = self->DriveManager())
    manager->UpdateDriveStatus(win::atl::CComBSTR(self->m_volumeGuid), Status_Analyze, percent);
  self->m_lastPercent = percent;
  if (percent - self->m_lastMapPercent > kMapRefreshStep || percent == 100) {
    self->Model().RefreshDiskMap();
    self->m_lastMapPercent = percent;
  }
}

HRESULT CAnalyze::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  Model().GetVolumeGuid(m_volumeGuid);
  HRESULT hr = COperationBase::Start();
  if (FAILED(hr)) return hr;
  Model().FinishExcludedNames();
  const std::u16string& guid = m_volumeGuid;
  COperationModel::Relay().SendProgressText(guid, 0, Translate("Analyzing drive...", ""));
  m_lastPercent = 0;
  m_lastMapPercent = 0;
  // The scan keeps its records so that they can be kept for the run that
  // follows on this volume (CKeptModels), unless there are too many of
  // them; the statistics are taken as the scan left them, before they are
  // evaluated.
  const bool keep = MayKeepScan();
  if (ScanVolume(keep, &CAnalyze::OnLoadProgress, this)) {
    if (keep && !IsStopRequested()) KeepScan();
    Model().RefreshDiskMap();
    const VolumeStatisticsRecord& record = Statistics().Record();
    const double fragmented =
        record.totalFiles == 0 ? 0.0 : record.fragmentedFiles * 100.0 / static_cast<double>(record.totalFiles);
    if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
      monitor->PercentChanged(win::atl::CComBSTR(guid), fragmented);
    Statistics().RecordThreadTimes();
    Statistics().Evaluate();
    COperationModel::Relay().SendStatistics(guid, Statistics());
    if (IDriveManager* manager = DriveManager())
      manager->UpdateDriveStatus(win::atl::CComBSTR(guid), IsStopRequested() ? Status_Stopped : Status_Done, 100);
    COperationModel::Relay().SendProgressText(guid, 0, u"");
  }
  const bool stopped = IsStopRequested();
  if (!stopped) Statistics().FormatStatisticsText(m_lastPercent);
  return stopped ? S_FALSE : S_OK;
}
