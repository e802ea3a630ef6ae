// The failures the data objects report: the data objects' documented
// error numbers (as HRESULTs of the control facility, 0x800A0000 + number)
// and the helper that sets the thread's error information for them.
#pragma once

#include <string>

#include "Ado.h"
#include "win/atl.h"

namespace ado {

inline constexpr HRESULT kErrInvalidArgument = static_cast<HRESULT>(0x800A0BB9u);    // 3001
inline constexpr HRESULT kErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);    // 3021
inline constexpr HRESULT kErrIllegalOperation = static_cast<HRESULT>(0x800A0C93u);   // 3219
inline constexpr HRESULT kErrItemNotFound = static_cast<HRESULT>(0x800A0CC1u);       // 3265
inline constexpr HRESULT kErrObjectClosed = static_cast<HRESULT>(0x800A0E78u);       // 3704
inline constexpr HRESULT kErrObjectOpen = static_cast<HRESULT>(0x800A0E79u);         // 3705
inline constexpr HRESULT kErrInvalidConnection = static_cast<HRESULT>(0x800A0E7Du);  // 3709

// Sets the error information (source: the class's ProgID) and returns hr.
inline HRESULT Fail(REFCLSID clsid, REFIID iid, HRESULT hr, const std::u16string& description) {
  return win::atl::ReportError(clsid, iid, description, hr);
}

// Turns a failed method's error information into the EXCEPINFO of an
// IDispatch call, as IDispatchImpl does for generated members.
HRESULT ToDispatchException(HRESULT hr, EXCEPINFO* exception);

}  // namespace ado
