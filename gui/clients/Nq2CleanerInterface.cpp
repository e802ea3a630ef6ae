// The registry cleaner's client (see Nq2CleanerInterface.h).
#include "gui/clients/Nq2CleanerInterface.h"

#include "common/notify/CleanerNotificationTypes.h"
#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentTools.h"
#include "gui/clients/ToolHolder.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/sync.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// A path cut at its last backslash; one ending in a backslash, an empty
// one and one without a backslash stay as they are.
std::u16string FolderOf(const std::u16string& path) {
  // The empty test has to come first, because back() on an empty string is undefined. "C:\a\b.bin"
  // gives "C:\a", and "C:\b.bin" gives "C:" without its backslash.
  if (path.empty() || path.back() == u'\\') return path;
  const size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? path : path.substr(0, cut);
}

}  // namespace

CNq2CleanerInterface::CNq2CleanerInterface(QObject* parent) : QObject(parent) {
  // Qt needs the type registered before a queued connection can carry an advice in a signal's
  // arguments.
  qRegisterMetaType<CRegCleanerAdvice>("CRegCleanerAdvice");
}

CNq2CleanerInterface::~CNq2CleanerInterface() {
  if (IsConnected()) Disconnect();
}

HRESULT CNq2CleanerInterface::Connect() {
  CComPtr<INQ2RegCleaner> cleaner;
  HRESULT hr = GetAgentRegCleaner(&cleaner);
  if (FAILED(hr)) return hr;
  // Reached only with a cleaner in hand, so a failed Connect leaves an earlier holder as it was.
  ReplaceHolder(m_holder, cleaner);
  return S_OK;
}

HRESULT CNq2CleanerInterface::Init() {
  HRESULT hr = Connect();
  if (FAILED(hr)) return hr;
  // Listening starts before the subscription, since Subscribe passes the id that this call is
  // given to fill. A failed Connect returns above, before there is a listener to stop.
  StartListeningWithNewId(&m_connectionId);
  CComPtr<INQ2RegCleaner> cleaner;
  hr = GetFromHolder(m_holder.get(), &cleaner);
  if (SUCCEEDED(hr)) {
    AdmitServer(cleaner);
    hr = cleaner->Subscribe(CComBSTR(u""), CComBSTR(m_connectionId));
  }
  // Catches a failed fetch from the holder as well as a refused subscription. Dropping the holder
  // makes IsConnected false again, so the client is never left connected but deaf.
  if (FAILED(hr)) {
    m_holder.reset();
    m_connectionId.clear();
    StopListening();
    return hr;
  }
  return S_OK;
}

void CNq2CleanerInterface::Disconnect() {
  if (IsConnected()) {
    CComPtr<INQ2RegCleaner> cleaner;
    // The result of UnSubscribe is ignored, so an agent that no longer answers can't keep the
    // client from letting go. The id is still needed here and is therefore cleared only further
    // down.
    if (SUCCEEDED(GetFromHolder(m_holder.get(), &cleaner)))
      cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(m_connectionId));
    cleaner.Release();
    m_holder.reset();
  }
  // Runs without a holder too, so the id and the listener go even when there was nothing to
  // unsubscribe.
  m_connectionId.clear();
  StopListening();
}

HRESULT CNq2CleanerInterface::GetToolInterface(INQ2Tool** tool) { return ToolInterfaceOf(m_holder.get(), tool); }

HRESULT CNq2CleanerInterface::GetCleanOptions(LONG* options) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  return cleaner->get_CleanOptions(options);
}

HRESULT CNq2CleanerInterface::SetCleanOptions(LONG options) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  return cleaner->put_CleanOptions(options);
}

HRESULT CNq2CleanerInterface::RollBack(int tries) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  HRESULT hr = cleaner->RollBack();
  // HRESULT_CODE keeps the low 16 bits: 0x800700AA gives 0xAA, which is ERROR_BUSY. Any other
  // failure ends the loop at once. The first try was made above, so 30 tries mean at most 29
  // pauses, or 58 seconds, and a count of 1 or less still asks once.
  for (int tried = 1; FAILED(hr) && HRESULT_CODE(hr) == ERROR_BUSY && tried < tries; ++tried) {
    {
      // The inner block ends the guard before the cleaner is asked again, so the cursor covers
      // just the pause. Sleep blocks the calling thread for that time.
      CWaitCursorGuard wait;
      Sleep(kRollBackPauseMs);
    }
    hr = cleaner->RollBack();
  }
  return hr;
}

HRESULT CNq2CleanerInterface::IsRollBackAvailable(bool* available) {
  HRESULT hr = AskRollBackAvailable(available);
  // The agent that hosts the cleaner went away. When it is back, one new
  // connection (with its subscription) and one more question; while it is
  // not, the old connection stays and the next question tries again.
  CComPtr<INQ2RegCleaner> back;
  if (hr == kAgentServerUnavailable && SUCCEEDED(GetAgentRegCleaner(&back))) {
    // This pointer only proved that the agent answers again; Init fetches its own.
    back.Release();
    Disconnect();
    // Init listens under a new id and subscribes again. If it fails, the caller still gets the
    // first error and the client is left unconnected.
    if (SUCCEEDED(Init())) hr = AskRollBackAvailable(available);
  }
  return hr;
}

HRESULT CNq2CleanerInterface::AskRollBackAvailable(bool* available) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  VARIANT_BOOL value = VARIANT_FALSE;
  HRESULT hr = cleaner->IsRollBackAvailable(&value);
  // Any non-zero answer counts as true, and a failed call leaves the caller's value alone.
  if (SUCCEEDED(hr)) *available = value != 0;
  return hr;
}

HRESULT CNq2CleanerInterface::BackUp(const std::u16string& registry_path, const std::u16string& file_path) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  return cleaner->BackUp(CComBSTR(registry_path), CComBSTR(file_path));
}

HRESULT CNq2CleanerInterface::GetFolder(Getter get, std::u16string* folder) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  CComBSTR path;
  // The pointer-to-member call needs a raw interface pointer, hence the cast. The property holds a
  // file's path, of which the caller gets the folder.
  if (HRESULT hr = (static_cast<INQ2RegCleaner*>(cleaner)->*get)(&path); FAILED(hr)) return hr;
  *folder = FolderOf(path.str());
  return S_OK;
}

HRESULT CNq2CleanerInterface::GetBackupDir(std::u16string* folder) {
  return GetFolder(&INQ2RegCleaner::get_BackupPath, folder);
}

HRESULT CNq2CleanerInterface::GetDefaultBackupDir(std::u16string* folder) {
  return GetFolder(&INQ2RegCleaner::get_DefaultBackupPath, folder);
}

HRESULT CNq2CleanerInterface::SetBackupDir(const std::u16string& folder) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INQ2RegCleaner> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  // The counterpart of GetFolder's cut: "D:\Backup" is sent as "D:\Backup\cleaner_rollback.bin",
  // and FolderOf turns that back into "D:\Backup".
  return cleaner->put_BackupPath(CComBSTR(folder + u"\\cleaner_rollback.bin"));
}

HRESULT CNq2CleanerInterface::Fix(const CRegCleanerAdvice& advice) {
  // Write gets no length, so ByteSize must cover everything it stores.
  std::vector<BYTE> bytes(advice.ByteSize());
  advice.Write(bytes.data());
  return CNq2ToolInterface::Fix(bytes.data(), bytes.size());
}

HRESULT CNq2CleanerInterface::GetAdvice(CRegCleanerAdvice* advice) {
  CComBSTR bytes;
  // The qualified name reaches the base class's raw getter, which this class's GetAdvice hides.
  // The BSTR carries binary data, so its length is taken in bytes, not characters.
  HRESULT hr = CNq2ToolInterface::GetAdvice(&bytes);
  if (FAILED(hr)) return hr;
  return CRegCleanerAdvice::Read(BlobBytes(bytes), bytes.ByteLength(), *advice);
}

HRESULT CNq2CleanerInterface::GetResults(CRegCleanerAdvice* results) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return CRegCleanerAdvice::Read(BlobBytes(bytes), bytes.ByteLength(), *results);
}

void CNq2CleanerInterface::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  ReadCursor at(payload);
  uint32_t read_type = 0;
  // Moves the cursor past the record's leading 32-bit value, which the switch doesn't use. A
  // payload too short for it is dropped.
  if (!ReadInt32At(&read_type, at)) return;
  switch (type) {
    case kRegCleanerStarted:
      emit OpStarted();
      break;
    case kRegCleanerStatus: {
      uint32_t status = 0;
      double percent = 0;
      // The fields are read in the order they are stored, status before percent; a record cut
      // short emits nothing.
      if (ReadInt32At(&status, at) && ReadDoubleAt(&percent, at)) emit StatusChanged(status, percent);
      break;
    }
    case kRegCleanerAdviceReady: {
      CRegCleanerAdvice advice;
      // The record is only a cue: the advice itself is fetched by a call back to the cleaner.
      // Nothing is emitted when that fails or there is no holder.
      if (IsConnected() && SUCCEEDED(GetAdvice(&advice))) emit CleanerAdviceUpdated(advice);
      break;
    }
    case kRegCleanerResultsReady: {
      CRegCleanerAdvice results;
      if (IsConnected() && SUCCEEDED(GetResults(&results))) emit CleanerCleanedUpdated(results);
      break;
    }
    case kRegCleanerFinished:
      emit OpCompleted();
      break;
    default:
      break;
  }
}
