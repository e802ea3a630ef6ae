// IDuplicatesController: what the duplicate file pages (the search page
// with its file types and selective scan, the found groups, the finder's
// options and the left column's duplicates buttons) ask of their area. The
// application object hands the area's controller out; a test puts its own
// in place while it lives. Called on the GUI thread only; a run started here
// reports back through the views (IView). A bool result says whether the
// finder took the work: a caller that gets false leaves its page as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/records/StateToolRecords.h"
#include "win/types.h"

// The files marked for deletion, read against the finder's groups.
struct DuplicateMarks {
  size_t count = 0;
  uint64_t size = 0;
  // Some group would lose every one of its files.
  bool wholeGroup = false;
};

class IDuplicatesController {
 public:
  virtual ~IDuplicatesController() = default;

  // A scan of the selected drives, past the folders the finder avoids.
  virtual bool StartDuplicatesScan() = 0;
  virtual bool ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid,
                              const std::list<std::u16string>& avoid_with_subfolders) = 0;
  // Deletes the marked files; refuses (false) when nothing is marked or
  // the marks take every file of a group. A page asks the user first.
  virtual bool DeleteDuplicates() = 0;
  virtual DuplicateMarks MarkedDuplicates() = 0;
  virtual void StopDuplicates() = 0;
  virtual void SetDuplicatesSection(uint32_t section) = 0;
  virtual void EnableDuplicatesFix() = 0;
  virtual void DisableDuplicatesFix() = 0;
  virtual void SelectDuplicatesDrive(const std::u16string& root) = 0;
  virtual void DeselectDuplicatesDrive(const std::u16string& root) = 0;
  virtual void RefreshDuplicatesDrives() = 0;
  // A file type's check box (`category` as the finder numbers it) and
  // extension list (`file_group` 1 text, 2 pictures, 3 videos, 4 music,
  // 5 other).
  virtual void SetDuplicatesCategoryValue(uint32_t value, uint32_t category) = 0;
  virtual void SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions, int file_group) = 0;

  // What the finder says and keeps, for the pages that show or edit it.
  virtual HRESULT GetAdvice(DuplicateGroupList* advice) = 0;
  virtual HRESULT GetResults(DuplicateGroupList* results) = 0;
  virtual HRESULT GetCategoryValue(bool* on, int category) = 0;
  virtual HRESULT GetCategoryExtensions(std::list<std::u16string>* extensions, int category) = 0;
  virtual HRESULT GetAvoidDirectories(std::list<std::u16string>* folders) = 0;
  virtual HRESULT SetAvoidDirectories(const std::list<std::u16string>& folders) = 0;
  virtual HRESULT GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders) = 0;
  virtual HRESULT SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders) = 0;
};
