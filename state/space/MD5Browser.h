// CNq2MD5Browser: the duplicate-file finder of Nq2State.dll, one object per
// process (its class factory is a singleton). Analyze runs the scan pass on
// the tool's worker and stores the duplicate groups as its advice; Fix
// deletes the files a client picked from that advice on the worker and
// stores what happened to each as its results. Progress goes to the
// subscribers as the state tools' records 2000 (phase: 1 started, 2
// stopped, 3 finished), 2001 (a text and a double percent) and 2002 (the
// error of a failed scan).
//
// Fix deletes only files the last stored advice offers for deletion (the
// copies, never the kept file of a group); any other path given is left
// alone and reported with ERROR_ACCESS_DENIED.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Nq2State.h"
#include "common/toolframe/ToolObject.h"
#include "state/base/FolderWalkers.h"
#include "state/space/DuplicateScanEngine.h"
#include "state/space/FinderSettings.h"

class CNq2MD5Browser : public CToolObject<CNq2MD5Browser, INq2MD5Browser>, public MD5Notifier {
 public:
  static inline const HKEY kLastRunRoot = HKEY_CURRENT_USER;
  static constexpr const char16_t* kLastRunValue = kRecycleLastRunValue;

  CNq2MD5Browser();
  HRESULT FinalConstruct();

  HRESULT STDMETHODCALLTYPE Analyze(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Fix(BSTR serialized_advice, LONG op_priority) override;

  HRESULT STDMETHODCALLTYPE get_RecyclerOptions(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_RecyclerOptions(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_TextDocuments(BSTR* value) override { return GetList(kTextList, value); }
  HRESULT STDMETHODCALLTYPE put_TextDocuments(BSTR value) override { return PutList(kTextList, value); }
  HRESULT STDMETHODCALLTYPE get_Pictures(BSTR* value) override { return GetList(kPicturesList, value); }
  HRESULT STDMETHODCALLTYPE put_Pictures(BSTR value) override { return PutList(kPicturesList, value); }
  HRESULT STDMETHODCALLTYPE get_Videos(BSTR* value) override { return GetList(kVideosList, value); }
  HRESULT STDMETHODCALLTYPE put_Videos(BSTR value) override { return PutList(kVideosList, value); }
  HRESULT STDMETHODCALLTYPE get_Other(BSTR* value) override { return GetList(kOtherList, value); }
  HRESULT STDMETHODCALLTYPE put_Other(BSTR value) override { return PutList(kOtherList, value); }
  HRESULT STDMETHODCALLTYPE get_Music(BSTR* value) override { return GetList(kMusicList, value); }
  HRESULT STDMETHODCALLTYPE put_Music(BSTR value) override { return PutList(kMusicList, value); }
  HRESULT STDMETHODCALLTYPE get_BusyDrives(BSTR* value) override { return GetList(kBusyDrivesList, value); }
  HRESULT STDMETHODCALLTYPE put_BusyDrives(BSTR value) override { return PutList(kBusyDrivesList, value); }
  HRESULT STDMETHODCALLTYPE get_SearchDirectories(BSTR* value) override { return GetList(kSearchList, value); }
  HRESULT STDMETHODCALLTYPE put_SearchDirectories(BSTR value) override { return PutList(kSearchList, value); }
  HRESULT STDMETHODCALLTYPE get_AvoidDirectories(BSTR* value) override { return GetList(kAvoidList, value); }
  HRESULT STDMETHODCALLTYPE put_AvoidDirectories(BSTR value) override { return PutList(kAvoidList, value); }
  HRESULT STDMETHODCALLTYPE get_AvoidDirectoriesRecursive(BSTR* value) override {
    return GetList(kAvoidRecursiveList, value);
  }
  HRESULT STDMETHODCALLTYPE put_AvoidDirectoriesRecursive(BSTR value) override {
    return PutList(kAvoidRecursiveList, value);
  }

  // MD5Notifier: the engine's and the passes' progress.
  bool IsStopRequested() override { return m_worker.StopRequested(); }
  void OnScanProgress(const std::u16string& path, double percent) override;
  void OnFinished() override;
  void OnStopped() override;
  void OnError(DWORD code) override;
  void OnDeleting(const std::u16string& path, double percent) override;
  void OnSkippedFile(const std::u16string& path) override;

 private:
  enum EListProperty {
    kTextList,
    kPicturesList,
    kVideosList,
    kOtherList,
    kMusicList,
    kBusyDrivesList,
    kSearchList,
    kAvoidList,
    kAvoidRecursiveList,
  };
  struct ScanPassInput {
    std::vector<std::u16string> search_folders;
    std::vector<std::u16string> extensions;
    std::vector<std::u16string> avoid_recursive;
    std::vector<std::u16string> avoid;
    LONG options = 0;
  };

  std::vector<std::u16string>& ListOf(EListProperty property);
  HRESULT GetList(EListProperty property, BSTR* value);
  HRESULT PutList(EListProperty property, BSTR value);

  void RunScanPass(const ScanPassInput& input);
  void RunDeletionPass(const std::vector<std::u16string>& paths, const std::vector<std::u16string>& offered);
  void StoreScanAdvice(std::vector<Md5FileDuplicateEntry> groups);
  void EndPass();
  void Log(LONG type, LONG id, const char* text);
  void BroadcastPhase(LONG phase) { m_subscribers.BroadcastNotification(2000, phase); }
  void BroadcastText(const std::u16string& text, double percent);

  CFinderSettings m_settings;  // the extension and avoid lists, the options
  std::vector<std::u16string> m_busyDrives;
  std::vector<std::u16string> m_searchDirectories;
  // The copies the stored advice offers for deletion; empty without advice.
  std::vector<std::u16string> m_offered;
};
