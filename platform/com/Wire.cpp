// Wire encoding of argument values (see win/comproxy.h for the layout) and
// the frame format of the socket protocol. Decoding checks every length
// against what is left of the message, so a malformed request is refused
// rather than read past its end or allowed to allocate without bound.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/com/ComInternal.h"

namespace win::com {

namespace {

// Stands in the length field for a null BSTR, so null and the empty string (length 0) stay
// distinct across the wire.
constexpr ULONG kNullBstr = 0xFFFFFFFFu;

template <typename T>
bool GetPod(CWireReader& r, T* v) {
  return r.Pod(v);
}

// Size of one element of a SAFEARRAY of the given type on the wire, for
// fixed-size types; 0 for types that are encoded one by one.
size_t FixedSize(VARTYPE vt) {
  // A result of 0 covers both the types encoded one by one and those not supported at all;
  // ArrayElementSupported tells the two apart.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    default:
      return 0;
  }
}

// Arrays of VARIANTs may hold arrays in turn. The suite nests two or three
// deep; a sender that nests deeper is refused before the decoder's
// recursion can exhaust the stack of the thread serving it.
constexpr int kMaxArrayNesting = 64;
// Counts the array decodes now in progress on this thread, whichever reader they use, and falls
// back to 0 once the outermost one returns.
thread_local int t_array_depth = 0;

// Counts one level for as long as it lives, so every early return of the decoder undoes its own
// increment. The increment comes before the test: the 64th nested array still passes and the 65th
// is refused.
class CNestingGuard {
 public:
  CNestingGuard() { ++t_array_depth; }
  ~CNestingGuard() { --t_array_depth; }
  bool TooDeep() const { return t_array_depth > kMaxArrayNesting; }
};

// Both directions ask this, so the encoder never sends an element type that the decoder would turn
// away.
bool ArrayElementSupported(VARTYPE vt) {
  return FixedSize(vt) != 0 || vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

}  // namespace

// These values go out without a type tag. The reading side has to call the Get overloads for the
// same types in the same order, or every later field is read from the wrong offset.
void Put(CWireWriter& w, CHAR v) { w.Pod(v); }
void Put(CWireWriter& w, BYTE v) { w.Pod(v); }
void Put(CWireWriter& w, SHORT v) { w.Pod(v); }
void Put(CWireWriter& w, USHORT v) { w.Pod(v); }
void Put(CWireWriter& w, LONG v) { w.Pod(v); }
void Put(CWireWriter& w, ULONG v) { w.Pod(v); }
void Put(CWireWriter& w, LONGLONG v) { w.Pod(v); }
void Put(CWireWriter& w, ULONGLONG v) { w.Pod(v); }
void Put(CWireWriter& w, FLOAT v) { w.Pod(v); }
void Put(CWireWriter& w, DOUBLE v) { w.Pod(v); }
void Put(CWireWriter& w, const GUID& v) { w.Pod(v); }

void Put(CWireWriter& w, BSTR v) {
  if (!v) {
    w.Pod(kNullBstr);
    return;
  }
  // The length is in bytes, not characters, and no terminator is sent, so embedded nulls and odd
  // byte lengths survive. A string of two 16-bit characters goes out as the number 4 and then four
  // bytes.
  ULONG bytes = SysStringByteLen(v);
  w.Pod(bytes);
  w.Raw(v, bytes);
}

bool Get(CWireReader& r, CHAR* v) { return GetPod(r, v); }
bool Get(CWireReader& r, BYTE* v) { return GetPod(r, v); }
bool Get(CWireReader& r, SHORT* v) { return GetPod(r, v); }
bool Get(CWireReader& r, USHORT* v) { return GetPod(r, v); }
bool Get(CWireReader& r, LONG* v) { return GetPod(r, v); }
bool Get(CWireReader& r, ULONG* v) { return GetPod(r, v); }
bool Get(CWireReader& r, LONGLONG* v) { return GetPod(r, v); }
bool Get(CWireReader& r, ULONGLONG* v) { return GetPod(r, v); }
bool Get(CWireReader& r, FLOAT* v) { return GetPod(r, v); }
bool Get(CWireReader& r, DOUBLE* v) { return GetPod(r, v); }
bool Get(CWireReader& r, GUID* v) { return GetPod(r, v); }

// On success the caller owns the string and frees it with SysFreeString. A null result with a true
// return is a null string that was sent as such, not a failure.
bool Get(CWireReader& r, BSTR* v) {
  *v = nullptr;
  ULONG bytes = 0;
  if (!r.Pod(&bytes)) return false;
  if (bytes == kNullBstr) return true;
  // Tested before the allocation, so a false length costs no memory and the copy stays within the
  // message.
  if (bytes > r.left()) {
    r.Fail();
    return false;
  }
  *v = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(r.current()), bytes);
  if (!*v) {
    r.Fail();
    return false;
  }
  // The copy above read at the current position without moving it; this step takes the reader on
  // to the next value.
  return r.Skip(bytes);
}

// ---------------------------------------------------------------- SAFEARRAY
void Put(CWireWriter& w, SAFEARRAY* v) {
  // A null array is a lone VT_EMPTY with no bounds after it. No real array can be mistaken for it,
  // because VT_EMPTY is not a supported element type.
  if (!v) {
    w.Pod(static_cast<VARTYPE>(VT_EMPTY));
    return;
  }
  VARTYPE vt = VT_EMPTY;
  // The layout has room for one lower bound and one count, so arrays of more dimensions are
  // refused.
  if (FAILED(SafeArrayGetVartype(v, &vt)) || !ArrayElementSupported(vt) || v->cDims != 1) {
    w.Fail(DISP_E_BADVARTYPE);
    return;
  }
  w.Pod(vt);
  w.Pod(static_cast<LONG>(v->rgsabound[0].lLbound));
  ULONG count = v->rgsabound[0].cElements;
  w.Pod(count);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(v, &data))) {
    w.Fail(DISP_E_ARRAYISLOCKED);
    return;
  }
  size_t fixed = FixedSize(vt);
  if (fixed) {
    // Element sizes of fixed types match their wire size.
    w.Raw(data, fixed * count);
  } else {
    // An element that cannot be encoded does not end the loop; the failure is left with the
    // writer, and the array is still unlocked below.
    for (ULONG i = 0; i < count; ++i) {
      switch (vt) {
        case VT_BSTR:
          Put(w, static_cast<BSTR*>(data)[i]);
          break;
        case VT_VARIANT:
          Put(w, static_cast<VARIANT*>(data)[i]);
          break;
        case VT_UNKNOWN:
          PutItf(w, static_cast<IUnknown**>(data)[i], IID_IUnknown);
          break;
        case VT_DISPATCH:
          PutItf(w, static_cast<IDispatch**>(data)[i], IID_IDispatch);
          break;
        default:
          break;
      }
    }
  }
  SafeArrayUnaccessData(v);
}

bool Get(CWireReader& r, SAFEARRAY** v) {
  *v = nullptr;
  // Must live until the function returns: elements that are VARIANTs come back here through Get
  // for VARIANT, and each such level has to be counted.
  CNestingGuard nesting;
  if (nesting.TooDeep()) {
    r.Fail();
    return false;
  }
  VARTYPE vt = 0;
  if (!r.Pod(&vt)) return false;
  if (vt == VT_EMPTY) return true;
  LONG lower = 0;
  ULONG count = 0;
  if (!r.Pod(&lower) || !r.Pod(&count)) return false;
  if (!ArrayElementSupported(vt)) {
    r.Fail();
    return false;
  }
  size_t fixed = FixedSize(vt);
  // Every element takes at least one byte on the wire: a count beyond what
  // is left is a lie, refused before anything is allocated.
  size_t minimum = fixed ? fixed : (vt == VT_BSTR ? 4 : (vt == VT_VARIANT ? 2 : 1));
  // The minimum is the element's own size, 4 for a BSTR's length field, 2 for a VARIANT's type, or
  // 1 for an interface. A hundred strings thus need at least 400 bytes left. The product is taken
  // in 64 bits because in 32 bits a count of 0x20000001 eight-byte elements would wrap to 8 and
  // pass.
  if (static_cast<uint64_t>(count) * minimum > r.left()) {
    r.Fail();
    return false;
  }
  // Bounds whose upper end would wrap (lower bound plus count past a LONG)
  // are refused here too.
  SAFEARRAY* array = SafeArrayCreateVector(vt, lower, count);
  if (!array) {
    r.Fail();
    return false;
  }
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  bool ok = true;
  if (fixed) {
    ok = r.Raw(data, fixed * count);
  } else {
    for (ULONG i = 0; ok && i < count; ++i) {
      switch (vt) {
        case VT_BSTR:
          ok = Get(r, &static_cast<BSTR*>(data)[i]);
          break;
        case VT_VARIANT:
          ok = Get(r, &static_cast<VARIANT*>(data)[i]);
          break;
        case VT_UNKNOWN:
          ok = GetItf(r, IID_IUnknown, reinterpret_cast<void**>(&static_cast<IUnknown**>(data)[i]));
          break;
        case VT_DISPATCH:
          ok = GetItf(r, IID_IDispatch, reinterpret_cast<void**>(&static_cast<IDispatch**>(data)[i]));
          break;
        default:
          ok = false;
      }
    }
  }
  // Comes before the failure branch because SafeArrayDestroy refuses an array that is still
  // locked.
  SafeArrayUnaccessData(array);
  if (!ok) {
    // Destroying the array also frees the strings, variants and interface references decoded
    // before the failure, so the caller gets null and owns nothing.
    SafeArrayDestroy(array);
    r.Fail();
    return false;
  }
  *v = array;
  return true;
}

// A null array matches any type, since its wire form carries no element type to compare.
bool ArrayOfType(SAFEARRAY* array, VARTYPE vt) {
  VARTYPE actual = VT_EMPTY;
  return !array || (SUCCEEDED(SafeArrayGetVartype(array, &actual)) && actual == vt);
}

// ---------------------------------------------------------------- VARIANT
void Put(CWireWriter& w, const VARIANT& v) {
  VARTYPE vt = v.vt;
  if (vt & VT_ARRAY) {
    // A by-reference value is a pointer into the sender's memory, which means nothing to the
    // receiver. By-reference values that are not arrays match no case below and are refused there.
    if ((vt & VT_BYREF) != 0) {
      w.Fail(DISP_E_BADVARTYPE);
      return;
    }
    // The element type is sent twice, here with the VT_ARRAY bit and again by the array itself: an
    // array of strings gives 0x2008 and then 8. The decoder compares the two.
    w.Pod(vt);
    Put(w, v.parray);
    return;
  }
  w.Pod(vt);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return;
    case VT_I1:
    case VT_UI1:
      // Types of one width share storage in the union, so the bytes are copied by width through
      // one member; a float sent through lVal is not converted.
      w.Raw(&v.bVal, 1);
      return;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      w.Raw(&v.iVal, 2);
      return;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      w.Raw(&v.lVal, 4);
      return;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      w.Raw(&v.llVal, 8);
      return;
    case VT_BSTR:
      Put(w, v.bstrVal);
      return;
    case VT_UNKNOWN:
      PutItf(w, v.punkVal, IID_IUnknown);
      return;
    case VT_DISPATCH:
      PutItf(w, v.pdispVal, IID_IDispatch);
      return;
    default:
      w.Fail(DISP_E_BADVARTYPE);
  }
}

bool Get(CWireReader& r, VARIANT* v) {
  // Sets the type to VT_EMPTY without freeing anything, so the VARIANT passed in must not own a
  // value.
  VariantInit(v);
  VARTYPE vt = 0;
  if (!r.Pod(&vt)) return false;
  if (vt & VT_ARRAY) {
    if (vt & VT_BYREF) {
      r.Fail();
      return false;
    }
    SAFEARRAY* array = nullptr;
    if (!Get(r, &array)) return false;
    VARTYPE element = 0;
    // The outer type must agree with the array's own. With 0x2008 outside and VT_I4 inside, a
    // consumer would take integers for string pointers. A null array has no type to check and
    // keeps the outer one.
    if (array && (FAILED(SafeArrayGetVartype(array, &element)) || (element | VT_ARRAY) != vt)) {
      SafeArrayDestroy(array);
      r.Fail();
      return false;
    }
    v->vt = vt;
    v->parray = array;
    return true;
  }
  bool ok = true;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_I1:
    case VT_UI1:
      ok = r.Raw(&v->bVal, 1);
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      ok = r.Raw(&v->iVal, 2);
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      ok = r.Raw(&v->lVal, 4);
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      ok = r.Raw(&v->llVal, 8);
      break;
    case VT_BSTR:
      ok = Get(r, &v->bstrVal);
      break;
    case VT_UNKNOWN:
      ok = GetItf(r, IID_IUnknown, reinterpret_cast<void**>(&v->punkVal));
      break;
    case VT_DISPATCH:
      ok = GetItf(r, IID_IDispatch, reinterpret_cast<void**>(&v->pdispVal));
      break;
    default:
      r.Fail();
      return false;
  }
  if (!ok) {
    VariantInit(v);
    r.Fail();
    return false;
  }
  // Set last, so a failed decode leaves a VARIANT that still reads as VT_EMPTY and that
  // VariantClear will not try to free.
  v->vt = vt;
  return true;
}

// ---------------------------------------------------------------- error information
void PutErrorInfo(CWireWriter& w, IErrorInfo* info) {
  GUID guid = GUID_NULL;
  BSTR source = nullptr, description = nullptr, help_file = nullptr;
  DWORD help_context = 0;
  info->GetGUID(&guid);
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetHelpFile(&help_file);
  info->GetHelpContext(&help_context);
  // GetErrorInfoFromWire reads these five fields in this order. A getter that sets nothing leaves
  // the initial value to be sent: GUID_NULL, a null string or 0.
  Put(w, guid);
  Put(w, source);
  Put(w, description);
  Put(w, help_file);
  Put(w, static_cast<ULONG>(help_context));
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(help_file);
}

bool GetErrorInfoFromWire(CWireReader& r, IErrorInfo** info) {
  *info = nullptr;
  GUID guid;
  BSTR source = nullptr, description = nullptr, help_file = nullptr;
  ULONG help_context = 0;
  // Stops at the first field that fails; the strings not reached stay null, which SysFreeString
  // accepts below.
  bool ok = Get(r, &guid) && Get(r, &source) && Get(r, &description) && Get(r, &help_file) && Get(r, &help_context);
  ICreateErrorInfo* create = nullptr;
  if (ok && SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(guid);
    create->SetSource(source);
    create->SetDescription(description);
    create->SetHelpFile(help_file);
    create->SetHelpContext(help_context);
    // The reference obtained here is the caller's; the one from CreateErrorInfo is dropped on the
    // next line.
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info));
    create->Release();
  }
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(help_file);
  // Tells only whether the fields were read. It can be true with *info still null when the error
  // object could not be created, so callers test both.
  return ok;
}

// ---------------------------------------------------------------- frames
void PutFrameHeader(BYTE* at, BYTE type, uint64_t call_id, size_t body_size) {
  // The size leaves out its own four bytes, as ReadFrame expects. The body must keep the total
  // within kMaxFrame, or the receiver refuses the frame.
  uint32_t size = static_cast<uint32_t>(kFrameHeader + body_size);
  std::memcpy(at, &size, 4);
  at[4] = type;
  at[5] = at[6] = at[7] = 0;
  // The numbers are copied in host byte order, so both ends have to share it.
  std::memcpy(at + 8, &call_id, 8);
}

std::vector<BYTE> EncodeFrame(BYTE type, uint64_t call_id, const std::vector<BYTE>& body) {
  std::vector<BYTE> out(kFramePrefix + body.size());
  PutFrameHeader(out.data(), type, call_id, body.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(out.data() + kFramePrefix, body.data(), body.size());
  return out;
}

namespace {
bool ReadAll(int fd, void* data, size_t size) { return win::host::RecvFull(fd, data, size) == size; }
}  // namespace

// After a false return the frame may be partly filled and the stream may stand in the middle of a
// message, so no further frame can be read from it. A closed connection and a refused size look
// the same to the caller.
bool ReadFrame(int fd, Frame* frame) {
  uint32_t size = 0;
  if (!ReadAll(fd, &size, 4)) return false;
  // The lower limit keeps the subtraction for the body size from wrapping around; the upper one
  // bounds the allocation that a peer can cause.
  if (size < kFrameHeader || size > kMaxFrame) return false;
  BYTE header[kFrameHeader];
  if (!ReadAll(fd, header, kFrameHeader)) return false;
  frame->type = header[0];
  // The call id is at offset 4 here and 8 in PutFrameHeader, because the size field has already
  // been read separately.
  std::memcpy(&frame->call_id, header + 4, 8);
  frame->body.resize(size - kFrameHeader);
  return frame->body.empty() || ReadAll(fd, frame->body.data(), frame->body.size());
}

// A partial send counts as failure, as the receiver could not find the start of the next frame
// after it.
bool WriteAll(int fd, const void* data, size_t size) { return win::host::SendFull(fd, data, size) == size; }

}  // namespace win::com
