// The temporary-file and recycle-bin cleaner's client (see
// Nq2TempRecycleCleanInterface.h).
#include "gui/clients/Nq2TempRecycleCleanInterface.h"

#include "gui/clients/AgentTools.h"
#include "gui/clients/ToolHolder.h"
#include "gui/clients/ToolTextList.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Talks to the cleaner that the agent hosts, and turns its blobs into lists and its messages into
// signals. Analysis, advice, results and fixes go through the INQ2Tool calls of the base class,
// while drives, folders, options and statistics are asked of ITempRecycleClean itself, taken from
// m_holder for each call. Connect therefore has to succeed before the rest can work. The settings
// are kept by the cleaner and not here, so each getter asks it again.
CNq2TempRecycleCleanInterface::CNq2TempRecycleCleanInterface() : CTranslatable(kProgramTranslationContext) {}

CNq2TempRecycleCleanInterface::~CNq2TempRecycleCleanInterface() {
  // The disconnect has to happen while m_holder still exists, which is no longer so in a base
  // destructor.
  if (IsConnected()) Disconnect();
}

HRESULT CNq2TempRecycleCleanInterface::Connect() {
  CComPtr<ITempRecycleClean> cleaner;
  HRESULT hr = GetAgentFreeSpace(&cleaner);
  if (FAILED(hr)) return hr;
  // The holder changes only after the agent has handed over a cleaner; on failure the earlier
  // connection state stays.
  ReplaceHolder(m_holder, cleaner);
  return S_OK;
}

HRESULT CNq2TempRecycleCleanInterface::GetToolInterface(INQ2Tool** tool) {
  return ToolInterfaceOf(m_holder.get(), tool);
}

HRESULT CNq2TempRecycleCleanInterface::GetAdvice(std::list<TempDriveAdvice>* advice) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetAdvice(&bytes);
  if (FAILED(hr)) return hr;
  // The length is passed in bytes, since the string carries serialised data that may hold zeros
  // and need not be whole characters.
  return ReadTempDriveAdvice(BlobBytes(bytes), bytes.ByteLength(), *advice);
}

HRESULT CNq2TempRecycleCleanInterface::GetResults(std::list<TempDriveResult>* results) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return ReadTempDriveResults(BlobBytes(bytes), bytes.ByteLength(), *results);
}

HRESULT CNq2TempRecycleCleanInterface::Fix(const std::list<TempDriveAdvice>& advice) {
  const std::vector<BYTE> bytes = WriteTempDriveAdvice(advice);
  // With no bytes to send, data() may be null; the base accepts that for a size of 0. The vector
  // only has to live through this call, as the base copies it into a string.
  return CNq2ToolInterface::Fix(bytes.data(), bytes.size());
}

HRESULT CNq2TempRecycleCleanInterface::GetStatistics(std::list<TempStatisticsPoint>* points) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<ITempRecycleClean> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  CComBSTR bytes;
  if (HRESULT hr = cleaner->GetStatistics(&bytes); FAILED(hr)) return hr;
  return ReadTempStatistics(BlobBytes(bytes), bytes.ByteLength(), *points);
}

// The setter comes as a member pointer, so that drives and temporary folders share one connection
// test and one way of writing a list.
HRESULT CNq2TempRecycleCleanInterface::PutList(Setter put, const std::list<std::u16string>& items) {
  if (!IsConnected()) return E_UNEXPECTED;
  return PutTextList(m_holder.get(), put, items);
}

HRESULT CNq2TempRecycleCleanInterface::GetList(Getter get, std::list<std::u16string>* items) {
  if (!IsConnected()) return E_UNEXPECTED;
  return GetTextList(m_holder.get(), get, items);
}

HRESULT CNq2TempRecycleCleanInterface::SetDrives(const std::list<std::u16string>& drives) {
  return PutList(&ITempRecycleClean::put_Drives, drives);
}
HRESULT CNq2TempRecycleCleanInterface::GetDrives(std::list<std::u16string>* drives) {
  return GetList(&ITempRecycleClean::get_Drives, drives);
}
HRESULT CNq2TempRecycleCleanInterface::SetTempDirectories(const std::list<std::u16string>& folders) {
  return PutList(&ITempRecycleClean::put_TempDirectories, folders);
}
HRESULT CNq2TempRecycleCleanInterface::GetTempDirectories(std::list<std::u16string>* folders) {
  return GetList(&ITempRecycleClean::get_TempDirectories, folders);
}

HRESULT CNq2TempRecycleCleanInterface::SetOption(unsigned bit, bool on) {
  // ClearOptionBits takes the bits to keep, hence the inversion: switching off bit 2 in options of
  // 3 computes 3 & ~2 and leaves 1.
  return on ? SetOptionBits(bit) : ClearOptionBits(~bit);
}

HRESULT CNq2TempRecycleCleanInterface::SetOptionBits(unsigned bits) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<ITempRecycleClean> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  ULONG options = 0;
  if (HRESULT hr = cleaner->get_options(&options); FAILED(hr)) return hr;
  // The current options are read first so that the other bits survive: options of 1 with bits of 2
  // are written back as 3.
  return cleaner->put_options(options | bits);
}

// `mask` names the bits that stay, not those to clear. Passing 2 would drop every option except
// bit 2; to clear one bit, pass its inverse or use SetOption.
HRESULT CNq2TempRecycleCleanInterface::ClearOptionBits(unsigned mask) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<ITempRecycleClean> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  ULONG options = 0;
  if (HRESULT hr = cleaner->get_options(&options); FAILED(hr)) return hr;
  return cleaner->put_options(options & mask);
}

// With several bits in `bit`, one of them being set is enough for true. `on` is written only on
// success.
HRESULT CNq2TempRecycleCleanInterface::IsOptionSet(unsigned bit, bool* on) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<ITempRecycleClean> cleaner;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &cleaner); FAILED(hr)) return hr;
  ULONG options = 0;
  if (HRESULT hr = cleaner->get_options(&options); FAILED(hr)) return hr;
  *on = (options & bit) != 0;
  return S_OK;
}

void CNq2TempRecycleCleanInterface::OnStateCode(int32_t code) {
  switch (code) {
    case kTempCleanStarted:
      emit Started();
      break;
    case kTempCleanStopped:
      emit Stopped();
      break;
    case kTempCleanCompleted:
      emit Finished();
      break;
    // Other state codes are no error; they pass without a signal.
    default:
      break;
  }
}

void CNq2TempRecycleCleanInterface::OnToolError(int32_t code) { emit Failed(static_cast<HRESULT>(code)); }

void CNq2TempRecycleCleanInterface::OnCleanProgress(const PercentTextMessage& message) {
  emit Progress(QString::fromStdU16String(message.text), static_cast<int>(message.percent));
}
