// The duplicate finder's client (see Nq2DuplicateScannerInterface.h).
#include "gui/clients/Nq2DuplicateScannerInterface.h"

#include <cmath>
#include <set>

#include "gui/clients/ToolHolder.h"
#include "gui/clients/ToolTextList.h"
#include "win/atl.h"
#include "win/strings.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Each category's extension list and its bit in the finder's options.
struct Category {
  // Both pointers must carry the COM calling convention of the interface's methods. Keeping them
  // in one row lets a single code choose the getter, the putter and the bit together.
  HRESULT (STDMETHODCALLTYPE INq2MD5Browser::*get)(BSTR*);
  HRESULT (STDMETHODCALLTYPE INq2MD5Browser::*put)(BSTR);
  LONG bit;
};

const Category* CategoryOf(int code) {
  // A row's position is its category code, so the order must not change: 0 is text documents, 1
  // videos, 2 music, 3 pictures, 4 other. The bits don't follow that order; code 1 has 0x20 and
  // code 3 has 0x10. The table is static because pointers into it are returned.
  static const Category kCategories[] = {
      {&INq2MD5Browser::get_TextDocuments, &INq2MD5Browser::put_TextDocuments, 0x08},
      {&INq2MD5Browser::get_Videos, &INq2MD5Browser::put_Videos, 0x20},
      {&INq2MD5Browser::get_Music, &INq2MD5Browser::put_Music, 0x80},
      {&INq2MD5Browser::get_Pictures, &INq2MD5Browser::put_Pictures, 0x10},
      {&INq2MD5Browser::get_Other, &INq2MD5Browser::put_Other, 0x40},
  };
  // The 5 is the number of rows and must change with the table. Codes such as -1 and 5 give null,
  // which the callers turn into E_FAIL.
  return code >= 0 && code < 5 ? &kCategories[code] : nullptr;
}

// The drive part of a path as the system's path splitter gives it ("C:").
std::u16string DrivePart(const std::u16string& path) {
  // _MAX_DRIVE leaves room for a letter, a colon and the terminator. A path without a drive
  // letter, such as "\\server\share", gives an empty string.
  WCHAR drive[_MAX_DRIVE] = {};
  _wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, nullptr, 0, nullptr, 0, nullptr, 0);
  return drive;
}

}  // namespace

CNq2DuplicateScannerInterface::CNq2DuplicateScannerInterface() : CTranslatable(kProgramTranslationContext) {
  // Registered under these names so that queued signals can carry the entry and a list of entries.
  qRegisterMetaType<Md5FileDuplicateEntry>("Md5FileDuplicateEntry");
  qRegisterMetaType<std::list<Md5FileDuplicateEntry>>("std::list<Md5FileDuplicateEntry>");
}

CNq2DuplicateScannerInterface::~CNq2DuplicateScannerInterface() {
  if (IsConnected()) Disconnect();
}

HRESULT CNq2DuplicateScannerInterface::Connect() {
  CComPtr<INq2MD5Browser> finder;
  // The finder is created inside this process, unlike the registry cleaner, which is reached
  // through the agent.
  HRESULT hr = CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                                reinterpret_cast<void**>(&finder));
  if (FAILED(hr)) return hr;
  ReplaceHolder(m_holder, finder);
  return S_OK;
}

HRESULT CNq2DuplicateScannerInterface::GetToolInterface(INQ2Tool** tool) {
  return ToolInterfaceOf(m_holder.get(), tool);
}

HRESULT CNq2DuplicateScannerInterface::Analyze(LONG priority) {
  // The drives to be scanned are reported as busy before the scan starts; if that fails, there is
  // no scan.
  if (HRESULT hr = PrepareScanBusyDrives(); FAILED(hr)) return hr;
  return CNq2ToolInterface::Analyze(priority);
}

HRESULT CNq2DuplicateScannerInterface::AnalyzeAndFix(LONG priority) {
  if (HRESULT hr = PrepareScanBusyDrives(); FAILED(hr)) return hr;
  return CNq2ToolInterface::AnalyzeAndFix(priority);
}

HRESULT CNq2DuplicateScannerInterface::GetAdvice(DuplicateGroupList* list) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetAdvice(&bytes);
  if (FAILED(hr)) return hr;
  // The list is a binary record inside a BSTR, hence the length in bytes. A malformed one is
  // reported through the reader's own result.
  return ReadDuplicateGroupList(BlobBytes(bytes), bytes.ByteLength(), *list);
}

HRESULT CNq2DuplicateScannerInterface::GetResults(DuplicateGroupList* list) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return ReadDuplicateGroupList(BlobBytes(bytes), bytes.ByteLength(), *list);
}

HRESULT CNq2DuplicateScannerInterface::DeleteDuplicates(const DuplicateGroupList& list) {
  std::list<std::u16string> paths;
  // Takes only the `duplicates` of each group, so anything else a group holds is not passed on for
  // deletion.
  for (const auto& group : list.groups) paths.insert(paths.end(), group.duplicates.begin(), group.duplicates.end());
  // Replaces the busy drives set for the scan with those of the files about to be deleted, and
  // must therefore come before Fix.
  if (HRESULT hr = PrepareBusyDrives(paths); FAILED(hr)) return hr;
  std::u16string joined;
  // All paths go to the finder as one text. A failure to join them returns before anything is
  // deleted.
  if (HRESULT hr = JoinToolList(paths, &joined); FAILED(hr)) return hr;
  return Fix(CComBSTR(joined), kFixPriority);
}

HRESULT CNq2DuplicateScannerInterface::PutList(Setter put, const std::list<std::u16string>& items) {
  // Tested here so that an unconnected client gets E_UNEXPECTED and not the missing holder's
  // E_POINTER.
  if (!IsConnected()) return E_UNEXPECTED;
  return PutTextList(m_holder.get(), put, items);
}

HRESULT CNq2DuplicateScannerInterface::GetList(Getter get, std::list<std::u16string>* items) {
  if (!IsConnected()) return E_UNEXPECTED;
  return GetTextList(m_holder.get(), get, items);
}

HRESULT CNq2DuplicateScannerInterface::SetSearchDirectories(const std::list<std::u16string>& folders) {
  // Set these before Analyze or AnalyzeAndFix, which read them back from the finder to work out
  // the busy drives.
  return PutList(&INq2MD5Browser::put_SearchDirectories, folders);
}
HRESULT CNq2DuplicateScannerInterface::GetSearchDirectories(std::list<std::u16string>* folders) {
  return GetList(&INq2MD5Browser::get_SearchDirectories, folders);
}
HRESULT CNq2DuplicateScannerInterface::SetAvoidDirectories(const std::list<std::u16string>& folders) {
  return PutList(&INq2MD5Browser::put_AvoidDirectories, folders);
}
HRESULT CNq2DuplicateScannerInterface::GetAvoidDirectories(std::list<std::u16string>* folders) {
  return GetList(&INq2MD5Browser::get_AvoidDirectories, folders);
}
HRESULT CNq2DuplicateScannerInterface::SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders) {
  return PutList(&INq2MD5Browser::put_AvoidDirectoriesRecursive, folders);
}
HRESULT CNq2DuplicateScannerInterface::GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders) {
  return GetList(&INq2MD5Browser::get_AvoidDirectoriesRecursive, folders);
}

// Not tested: an unconnected client fails with the missing holder's E_POINTER.
HRESULT CNq2DuplicateScannerInterface::SetBusyDrives(const std::list<std::u16string>& drives) {
  return PutTextList(m_holder.get(), &INq2MD5Browser::put_BusyDrives, drives);
}

HRESULT CNq2DuplicateScannerInterface::IsDriveBusy(const std::u16string& drive, bool* busy) {
  std::list<std::u16string> drives;
  if (HRESULT hr = GetList(&INq2MD5Browser::get_BusyDrives, &drives); FAILED(hr)) return hr;
  *busy = false;
  // The comparison is exact, so `drive` must have the form DrivePart gives: "C:" matches, while
  // "c:" and "C:\" don't match it.
  for (const auto& item : drives)
    if (item == drive) *busy = true;
  return S_OK;
}

HRESULT CNq2DuplicateScannerInterface::PrepareBusyDrives(const std::list<std::u16string>& paths) {
  // The set reduces the paths to one entry per drive: "C:\a", "C:\b" and "D:\c" give "C:" and
  // "D:".
  std::set<std::u16string> drives;
  for (const auto& path : paths) drives.insert(DrivePart(path));
  // Puts the whole list anew, so an empty `paths` puts an empty list of busy drives.
  return SetBusyDrives({drives.begin(), drives.end()});
}

HRESULT CNq2DuplicateScannerInterface::PrepareScanBusyDrives() {
  std::list<std::u16string> folders;
  // Asks the finder for its folders, as this client keeps no copy of them.
  if (HRESULT hr = GetSearchDirectories(&folders); FAILED(hr)) return hr;
  return PrepareBusyDrives(folders);
}

HRESULT CNq2DuplicateScannerInterface::SetCategoryExtensions(const std::list<std::u16string>& extensions,
                                                             int category) {
  const Category* c = CategoryOf(category);
  // Tested before the connection, so a wrong category gives E_FAIL even on an unconnected client.
  if (!c) return E_FAIL;
  return PutList(c->put, extensions);
}

HRESULT CNq2DuplicateScannerInterface::GetCategoryExtensions(std::list<std::u16string>* extensions, int category) {
  const Category* c = CategoryOf(category);
  if (!c) return E_FAIL;
  // A failed read therefore leaves an empty list, while a wrong category returns above with the
  // list untouched.
  extensions->clear();
  return GetList(c->get, extensions);
}

HRESULT CNq2DuplicateScannerInterface::SetRecyclerOptionBits(LONG bits) {
  CComPtr<INq2MD5Browser> finder;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &finder); FAILED(hr)) return hr;
  LONG options = 0;
  if (HRESULT hr = finder->get_RecyclerOptions(&options); FAILED(hr)) return hr;
  // Adds the bits and keeps the rest: 0x18 with 0x20 added becomes 0x38. The options were read
  // first because the property is written as a whole.
  return finder->put_RecyclerOptions(options | bits);
}

HRESULT CNq2DuplicateScannerInterface::ClearRecyclerOptionBits(LONG bits) {
  CComPtr<INq2MD5Browser> finder;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &finder); FAILED(hr)) return hr;
  LONG options = 0;
  if (HRESULT hr = finder->get_RecyclerOptions(&options); FAILED(hr)) return hr;
  // The reverse of SetRecyclerOptionBits: 0x38 with 0x10 cleared becomes 0x28.
  return finder->put_RecyclerOptions(options & ~bits);
}

HRESULT CNq2DuplicateScannerInterface::SetCategoryValue(bool on, int category) {
  const Category* c = CategoryOf(category);
  if (!c) return E_FAIL;
  if (!IsConnected()) return E_UNEXPECTED;
  return on ? SetRecyclerOptionBits(c->bit) : ClearRecyclerOptionBits(c->bit);
}

HRESULT CNq2DuplicateScannerInterface::GetCategoryValue(bool* on, int category) {
  const Category* c = CategoryOf(category);
  if (!c) return E_FAIL;
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2MD5Browser> finder;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &finder); FAILED(hr)) return hr;
  LONG options = 0;
  // Options of 0x28 report text documents (0x08) and videos (0x20) as on and the other three as
  // off.
  if (HRESULT hr = finder->get_RecyclerOptions(&options); FAILED(hr)) return hr;
  *on = (options & c->bit) != 0;
  return S_OK;
}

void CNq2DuplicateScannerInterface::OnStateCode(int32_t code) {
  // Each known code becomes one signal without arguments; other codes are ignored.
  switch (code) {
    case kDuplicatesStarted:
      emit Started();
      break;
    case kDuplicatesStopped:
      emit Stopped();
      break;
    case kDuplicatesFinished:
      emit Finished();
      break;
    default:
      break;
  }
}

void CNq2DuplicateScannerInterface::OnProgressText(std::u16string text, double percent) {
  // Cuts the fraction and doesn't round, so 99.9 is shown as 99 and 100 appears only when it is
  // reached.
  emit Progress(QString::fromStdU16String(text), static_cast<int>(std::trunc(percent)));
}

// The code is an HRESULT sent as a signed number, and the cast keeps its bits: -2147467259 is
// 0x80004005, E_FAIL.
void CNq2DuplicateScannerInterface::OnToolError(int32_t code) { emit Failed(static_cast<HRESULT>(code)); }
