// CNq2ToolInterface: the base of the main program's tool clients (the
// registry cleaner, the trace eraser, the temporary-file cleaner, the
// duplicate finder and the file shredder). Each operation takes the tool's
// INQ2Tool from the client's GetToolInterface, makes one call and returns
// its HRESULT (or the failure to get the interface). A busy tool's
// 0x800700AA is passed through unchanged.
#pragma once

#include <cstddef>
#include <string>

#include "Nq2Tool.h"
#include "win/core.h"
#include "win/oleauto.h"

class CNq2ToolInterface {
 public:
  // The priority a fix from bytes runs with.
  static constexpr LONG kFixPriority = 2;

  virtual ~CNq2ToolInterface() = default;

  virtual HRESULT Analyze(LONG priority);
  virtual HRESULT AnalyzeAndFix(LONG priority);
  // A new reference to the tool's INQ2Tool, usable on the calling thread;
  // `tool` must be null on entry (else E_INVALIDARG, untouched).
  virtual HRESULT GetToolInterface(INQ2Tool** tool) = 0;

  HRESULT Stop(LONG priority);
  HRESULT BusyStatus(LONG* busy);
  HRESULT LastRun(DATE* last_run);
  // The serialised blobs, byte-length strings the caller frees.
  HRESULT GetAdvice(BSTR* advice);
  HRESULT GetResults(BSTR* results);
  HRESULT Fix(BSTR advice, LONG priority);
  // Exactly these bytes as a byte-length string, fixed at kFixPriority.
  HRESULT Fix(const void* data, size_t size);
  HRESULT Subscribe(const std::u16string& computer, const std::u16string& connection_id);
  HRESULT UnSubscribe(const std::u16string& computer, const std::u16string& connection_id);
};
