// CNq2DuplicateScannerInterface: the main program's client of the duplicate
// finder, which it creates in its own process. It sets the folders to
// search and to avoid and the file categories with their extension lists,
// tells the finder which drives a scan or a deletion will keep busy, reads
// the groups a scan found and has the chosen copies deleted.
//
// Category codes: 0 text documents, 1 videos, 2 music, 3 pictures, 4 other;
// any other code is E_FAIL without a call. The operations that test the
// connection give E_UNEXPECTED while there is none.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/NqStateBaseInterface.h"
#include "gui/foundation/Translation.h"

// The groups travel by value in queued signals and slots.
Q_DECLARE_METATYPE(Md5FileDuplicateEntry)
Q_DECLARE_METATYPE(std::list<Md5FileDuplicateEntry>)

class CNq2DuplicateScannerInterface : public CNqStateBaseInterface, public CTranslatable {
 public:
  using CHolder = CMarshalledInterface<INq2MD5Browser, &IID_INq2MD5Browser>;

  CNq2DuplicateScannerInterface();
  ~CNq2DuplicateScannerInterface() override;

  bool IsConnected() override { return m_holder != nullptr; }
  void ReleaseToolInterface() override { m_holder.reset(); }
  HRESULT Connect() override;
  HRESULT GetToolInterface(INQ2Tool** tool) override;

  // A scan of the search folders, their drives marked busy first.
  HRESULT Analyze(LONG priority) override;
  HRESULT AnalyzeAndFix(LONG priority) override;
  HRESULT GetAdvice(DuplicateGroupList* list);
  HRESULT GetResults(DuplicateGroupList* list);
  // Deletes the duplicates of every group (never a group's first file), in
  // group order, their drives marked busy first.
  HRESULT DeleteDuplicates(const DuplicateGroupList& list);
  // The drives of the search folders (their drive parts, sorted, once
  // each) made the finder's busy drives.
  HRESULT PrepareScanBusyDrives();

  HRESULT SetSearchDirectories(const std::list<std::u16string>& folders);
  HRESULT GetSearchDirectories(std::list<std::u16string>* folders);
  HRESULT SetAvoidDirectories(const std::list<std::u16string>& folders);
  HRESULT GetAvoidDirectories(std::list<std::u16string>* folders);
  HRESULT SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders);
  HRESULT GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders);
  HRESULT SetBusyDrives(const std::list<std::u16string>& drives);
  HRESULT IsDriveBusy(const std::u16string& drive, bool* busy);

  HRESULT SetCategoryExtensions(const std::list<std::u16string>& extensions, int category);
  HRESULT GetCategoryExtensions(std::list<std::u16string>* extensions, int category);
  HRESULT SetCategoryValue(bool on, int category);
  HRESULT GetCategoryValue(bool* on, int category);

 protected:
  void OnStateCode(int32_t code) override;
  void OnProgressText(std::u16string text, double percent) override;
  void OnToolError(int32_t code) override;

 private:
  using Getter = HRESULT (STDMETHODCALLTYPE INq2MD5Browser::*)(BSTR*);
  using Setter = HRESULT (STDMETHODCALLTYPE INq2MD5Browser::*)(BSTR);

  HRESULT PutList(Setter put, const std::list<std::u16string>& items);
  HRESULT GetList(Getter get, std::list<std::u16string>* items);
  HRESULT PrepareBusyDrives(const std::list<std::u16string>& paths);
  HRESULT SetRecyclerOptionBits(LONG bits);
  HRESULT ClearRecyclerOptionBits(LONG bits);

  // Present exactly while connected; calls without it fail with E_POINTER.
  std::unique_ptr<CHolder> m_holder;
};
