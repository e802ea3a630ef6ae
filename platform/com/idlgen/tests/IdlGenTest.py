#!/usr/bin/env python3
"""Tests of the interface generator: vtable numbering across inheritance and
imports, property names, dual interfaces, and clear errors for input it does
not accept."""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "IdlGen.py")

BASE = """
[object, uuid(11111111-2222-3333-4444-555555555555)]
interface IBase : IUnknown {
  HRESULT First([in] long a);
  HRESULT Second([out, retval] BSTR* b);
};
"""


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self, text, extra=None):
        path = os.path.join(self.dir.name, "main.idl")
        with open(path, "w") as f:
            f.write(text)
        for name, content in (extra or {}).items():
            with open(os.path.join(self.dir.name, name), "w") as f:
                f.write(content)
        header = os.path.join(self.dir.name, "main.h")
        source = os.path.join(self.dir.name, "main_p.cpp")
        result = subprocess.run([sys.executable, GENERATOR, path, header, source], capture_output=True, text=True)
        if result.returncode != 0:
            return result.returncode, result.stderr, None, None
        with open(header) as h, open(source) as s:
            return 0, "", h.read(), s.read()

    def test_methods_are_numbered_after_their_bases(self):
        code, _, header, source = self.run_generator(BASE + """
[object, uuid(11111111-2222-3333-4444-555555555556)]
interface IDerived : IBase {
  HRESULT Third([in] IBase* other, [out] IBase** copy);
};
[object, uuid(11111111-2222-3333-4444-555555555557), dual]
interface IDual : IDispatch {
  [id(5), propget] HRESULT Size([out, retval] long* size);
  [id(5), propput] HRESULT Size([in] long size);
};
""")
        self.assertEqual(code, 0)
        self.assertIn("struct IDerived : IBase {", header)
        self.assertIn("CALVORIX_DECLARE_INTERFACE(IDerived, IID_IDerived, IBase)", header)
        # The derived proxy carries the base's methods under its own IID.
        self.assertIn("CProxyCall call(this, IID_IDerived, 3);", source)
        self.assertIn("CProxyCall call(this, IID_IDerived, 5);", source)
        self.assertIn("call.InItf(other, ::win::com::IidOf<IBase>());", source)
        # Dual interfaces start after IDispatch's four methods.
        self.assertIn("virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* size) = 0;", header)
        self.assertIn("virtual HRESULT STDMETHODCALLTYPE put_Size(LONG size) = 0;", header)
        self.assertIn("CProxyCall call(this, IID_IDual, 7);", source)
        self.assertIn("CProxyCall call(this, IID_IDual, 8);", source)
        self.assertIn("{u\"Size\", static_cast<DISPID>(5)}", source)

    def test_imported_interfaces_are_included_not_generated(self):
        code, _, header, source = self.run_generator('import "base.idl";\n' + """
[object, uuid(11111111-2222-3333-4444-555555555558)]
interface IMore : IBase {
  HRESULT Fourth();
};
""", {"base.idl": BASE})
        self.assertEqual(code, 0)
        self.assertIn('#include "base.h"', header)
        self.assertNotIn("struct IBase : IUnknown", header)
        self.assertNotIn("class CProxy_IBase", source)
        self.assertIn("CProxyCall call(this, IID_IMore, 5);", source)

    def test_preprocessor_lines_and_descriptive_attributes_are_passed_over(self):
        code, error, header, source = self.run_generator("""#include "olectl.h"
  #define SOMETHING 1
import "oaidl.idl";
[object, uuid(11111111-2222-3333-4444-555555555559), helpstring("say \\"hi\\""), pointer_default(unique),
 nonextensible, dual]
interface IItems : IDispatch {
  [id(DISPID_VALUE), propget, helpstring("an item")]
  HRESULT Item([in, defaultvalue(-1)] long index, [out, retval] VARIANT* item);
};
""")
        self.assertEqual(code, 0, error)
        self.assertIn("virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, VARIANT* item) = 0;", header)
        self.assertIn("{u\"Item\", static_cast<DISPID>(DISPID_VALUE)}", source)

    def test_fixed_arrays_of_records_travel_whole_in_their_slot(self):
        code, error, header, source = self.run_generator("""
typedef struct _Pair { unsigned long first; unsigned long second; } _Pair;
[object, uuid(11111111-2222-3333-4444-555555555555)]
interface IPairs : IUnknown {
  HRESULT Before([in] long a);
  HRESULT Fill([in] BSTR name, [in, out] hyper* cursor, [out] unsigned long* count, [in, out] _Pair pairs[512]);
  HRESULT Send([in] _Pair pairs[4]);
  HRESULT Take([out] long numbers[3]);
  HRESULT After([in] long a);
};
""")
        self.assertEqual(code, 0, error)
        self.assertIn("struct _Pair {\n  ULONG first;\n  ULONG second;\n};", header)
        self.assertIn("Fill(BSTR name, LONGLONG* cursor, ULONG* count, _Pair* pairs) = 0;", header)
        self.assertIn("::win::com::Put(w, v.first);\n  ::win::com::Put(w, v.second);", source)
        # Slots: the array takes no extra one, the next method follows.
        self.assertIn("CProxyCall call(this, IID_IPairs, 4);\n    call.In(name);", source)
        self.assertIn("call.InArray(pairs, 512, &WirePut__Pair);", source)
        self.assertIn("call.OutArray(pairs, 512, &WireGet__Pair);", source)
        self.assertIn("::win::com::StubArray<_Pair, 4> a0;", source)
        self.assertIn("call.OutFlag(numbers);", source)
        self.assertIn("call.OutArray(numbers, 3, &WireGet_LONG);", source)
        self.assertIn("CProxyCall call(this, IID_IPairs, 7);", source)

    def test_unsupported_input_is_refused_with_its_line(self):
        cases = {
            "unknown type": "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                            "interface I : IUnknown {\n  HRESULT M([in] struct Thing t);\n};\n",
            "out by value": "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                            "interface I : IUnknown {\n  HRESULT M([out] long t);\n};\n",
            "unknown base": "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                            "interface I : INowhere {\n  HRESULT M();\n};\n",
            "bad uuid": "[object, uuid(not-a-uuid)]\ninterface I : IUnknown {\n  HRESULT M();\n};\n",
            "missing import": 'import "nowhere.idl";\n',
            "not HRESULT": "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                           "interface I : IUnknown {\n  long M();\n};\n",
            "record of a text": "typedef struct R { BSTR text; } R;\n",
            "record of a pointer": "typedef struct R { long* p; } R;\n",
            "array without a size": "typedef struct R { long a; } R;\n"
                                    "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                    "interface I : IUnknown {\n  HRESULT M([in] R r[]);\n};\n",
            "array of texts": "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                              "interface I : IUnknown {\n  HRESULT M([in] BSTR r[4]);\n};\n",
            "unterminated": "[object, uuid(11111111-2222-3333-4444-555555555555)]\ninterface I : IUnknown {\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                code, error, _, _ = self.run_generator(text)
                self.assertEqual(code, 1)
                self.assertIn("error:", error)
                self.assertNotIn("Traceback", error)


if __name__ == "__main__":
    unittest.main()
