// CKvBrowser: the network and file browser (coclass NQ2Browser, interface
// INQ2Browser). A client looks around as the host computer sees things:
// the domains, a domain's computers, a computer's shares, a folder's files
// and folders; it also checks a path, creates a folder path, reads a
// file's bytes and edits the server service's null-session share list
// (NullSessionShares.h). Every file-system operation, and the share list,
// runs for the calling client (ClientImpersonation.h). Enumerations return
// a new CKvFolder.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

namespace nq2utils {

class CKvBrowser : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvBrowser, INQ2Browser>,
                                                   win::atl::ISupportErrorInfoImpl<INQ2Browser>,
                                                   CObjectSafetyImpl<CKvBrowser, kNoSafeOptions>> {
 public:
  static const CLSID& Clsid() { return CLSID_NQ2Browser; }

  HRESULT STDMETHODCALLTYPE EnumDomains(INQ2Folder** folder) override;
  HRESULT STDMETHODCALLTYPE EnumComputers(BSTR domain, INQ2Folder** folder) override;
  HRESULT STDMETHODCALLTYPE EnumFiles(BSTR folder_path, INQ2Folder** folder) override;
  HRESULT STDMETHODCALLTYPE EnumSharePoints(BSTR computer, INQ2Folder** folder) override;
  HRESULT STDMETHODCALLTYPE VerifyFilePath(BSTR path, LONG* status) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(BSTR path) override;
  HRESULT STDMETHODCALLTYPE CreateNullSessionShare(BSTR computer_name, BSTR share_name) override;
  HRESULT STDMETHODCALLTYPE DeleteNullSessionShare(BSTR computer_name, BSTR share_name) override;
  HRESULT STDMETHODCALLTYPE ReadFileContent(BSTR path, BSTR* content) override;
  HRESULT STDMETHODCALLTYPE get_UseMasterBrowser(VARIANT_BOOL* use) override;
  HRESULT STDMETHODCALLTYPE put_UseMasterBrowser(VARIANT_BOOL use) override;

 private:
  // One collected entry of an enumeration.
  struct Entry {
    std::u16string name;
    EFileType type;
  };
  using Collector = DWORD (*)(const std::u16string& argument, std::vector<Entry>* entries);
  // The common frame: collect, then hand out a new list of the entries.
  HRESULT Enumerate(Collector collect, const std::u16string& argument, INQ2Folder** folder);
  HRESULT ChangeNullSessionShare(BSTR computer_name, BSTR share_name, bool create);

  static DWORD CollectServers(DWORD server_type, const std::u16string& domain, EFileType type,
                              std::vector<Entry>* entries);
  static DWORD CollectDomains(const std::u16string& unused, std::vector<Entry>* entries);
  static DWORD CollectComputers(const std::u16string& domain, std::vector<Entry>* entries);
  static DWORD CollectShares(const std::u16string& computer, std::vector<Entry>* entries);
  static DWORD CollectFiles(const std::u16string& folder, std::vector<Entry>* entries);

  std::mutex m_lock;
  VARIANT_BOOL m_use_master_browser = VARIANT_TRUE;
};

}  // namespace nq2utils
