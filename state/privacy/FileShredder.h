// CNq2FileShredder (COM class Nq2FileShredder): destroys the files the
// caller lists ("|"-separated, given to Fix) beyond recovery: each is
// overwritten three times in place and deleted, reported to the
// subscribers file by file, and listed in the results (a ShredResult per
// file, StateToolRecords.h). It has no analysis.
//
// The results, the busy status and the subscribers are each guarded (the
// object lock, an atomic, the subscriber set's own lock), so the caller may
// read or change them while the worker runs.
#pragma once

#include <string>
#include <vector>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "common/toolframe/ToolObject.h"

// The paths of Fix's text, cut at every "|", empty pieces dropped.
std::vector<std::u16string> SplitShredList(const std::u16string& text);

class CNq2FileShredder : public CToolObject<CNq2FileShredder, INq2FileShredder> {
 public:
  static inline const HKEY kLastRunRoot = HKEY_LOCAL_MACHINE;
  static constexpr const char16_t* kLastRunValue = u"ShredCleanLastRun";

  CNq2FileShredder();

  HRESULT STDMETHODCALLTYPE Fix(BSTR serialized_advice, LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE GetAdvice(BSTR*) override { return E_NOTIMPL; }

  // Shreds one file and describes it (the worker's step per path): its
  // last-write time and size before shredding (0 and -1 when its
  // attributes could not be read) and the outcome (0: overwritten and
  // deleted).
  static ShredResult ShredFile(const std::u16string& path);

 private:
  void Run(const std::vector<std::u16string>& paths);
};
