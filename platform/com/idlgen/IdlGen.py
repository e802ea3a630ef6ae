#!/usr/bin/env python3
"""Interface generator: turns an interface definition file (a MIDL subset)
into a C++ header with the interfaces, enumerations, IIDs, CLSIDs and
dispatch tables, and a source file with one proxy and one stub per
interface, registered with the platform's COM runtime.

The subset: `import`, `importlib`, `cpp_quote`, forward `interface X;`,
`[uuid, object, dual, oleautomation, ...] interface X : Base { ... }` with
methods `[id(n), propget|propput|propputref] HRESULT Name([in|out|retval|
iid_is(x)] type name, ...)`, enumerations (`typedef [..] enum X {...} X;` or
`enum X {...};`), records of scalars (`typedef struct X {...} X;` or
`struct X {...};`), fixed-size arrays of records or scalars as parameters
(`[in, out] X name[512]`), `[uuid, version] library X { ... }` and
`[uuid] coclass X { [default] interface I; ... }`.

Usage: IdlGen.py <file.idl> <out_header> <out_source> [-I dir]...
"""

import os
import re
import sys

SCALARS = {
    # IDL type -> C++ type
    "long": "LONG", "LONG": "LONG", "int": "INT", "INT": "INT",
    "unsigned long": "ULONG", "ULONG": "ULONG", "DWORD": "DWORD",
    "unsigned int": "UINT", "UINT": "UINT",
    "short": "SHORT", "SHORT": "SHORT", "unsigned short": "USHORT", "USHORT": "USHORT", "WORD": "WORD",
    "byte": "BYTE", "BYTE": "BYTE", "unsigned char": "BYTE", "UCHAR": "BYTE", "char": "CHAR", "CHAR": "CHAR",
    "hyper": "LONGLONG", "__int64": "LONGLONG", "LONGLONG": "LONGLONG", "LONG64": "LONGLONG",
    "unsigned hyper": "ULONGLONG", "unsigned __int64": "ULONGLONG", "ULONGLONG": "ULONGLONG",
    "double": "DOUBLE", "DOUBLE": "DOUBLE", "float": "FLOAT", "FLOAT": "FLOAT", "DATE": "DATE",
    "VARIANT_BOOL": "VARIANT_BOOL", "BOOL": "BOOL", "boolean": "BOOLEAN", "BOOLEAN": "BOOLEAN",
    "HRESULT": "HRESULT", "SCODE": "SCODE",
    "GUID": "GUID", "IID": "IID", "CLSID": "CLSID", "UUID": "GUID",
    "BSTR": "BSTR", "VARIANT": "VARIANT",
}
REF_GUIDS = {"REFIID": "REFIID", "REFGUID": "REFGUID", "REFCLSID": "REFCLSID"}
KNOWN_INTERFACES = {"IUnknown", "IDispatch"}


# SAFEARRAY element types as the IDL names them, and their VARTYPE.
SAFEARRAY_VARTYPES = {
    "BSTR": "VT_BSTR", "VARIANT": "VT_VARIANT", "IUnknown*": "VT_UNKNOWN", "IDispatch*": "VT_DISPATCH",
    "long": "VT_I4", "LONG": "VT_I4", "int": "VT_I4", "unsigned long": "VT_UI4", "ULONG": "VT_UI4",
    "short": "VT_I2", "unsigned short": "VT_UI2", "byte": "VT_UI1", "BYTE": "VT_UI1", "char": "VT_I1",
    "hyper": "VT_I8", "__int64": "VT_I8", "double": "VT_R8", "float": "VT_R4", "DATE": "VT_DATE",
    "VARIANT_BOOL": "VT_BOOL", "CURRENCY": "VT_CY", "CY": "VT_CY", "SCODE": "VT_ERROR",
}

class IdlError(Exception):
    pass


# ---------------------------------------------------------------- lexing
TOKEN = re.compile(r"""
    (?P<ws>\s+) |
    (?P<comment>//[^\n]*|/\*.*?\*/) |
    (?P<string>"(?:[^"\\]|\\.)*") |
    (?P<number>0[xX][0-9a-fA-F]+[uUlL]*|-?\d+(?:\.\d+)?[uUlL]*) |
    (?P<ident>[A-Za-z_][A-Za-z0-9_]*) |
    (?P<punct>[\[\](){};:,=*<>|&.\-+~])
""", re.S | re.X)


def lex(text, name):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise IdlError(f"{name}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group(kind)
        if kind not in ("ws", "comment"):
            tokens.append((kind, value, line, m.start()))
        line += value.count("\n")
        pos = m.end()
    tokens.append(("eof", "", line, pos))
    return tokens


# ---------------------------------------------------------------- model
class Param:
    def __init__(self, attrs, type_name, stars, name, sa_elem, length=None):
        self.attrs = attrs
        self.length = length  # element count of a fixed-size array, else None
        self.type = type_name  # base type (IDL spelling normalised), e.g. "BSTR", "IFoo", "SAFEARRAY", "void"
        self.stars = stars
        self.name = name
        self.sa_elem = sa_elem  # element type of SAFEARRAY(x)

    @property
    def is_in(self):
        return "in" in self.attrs or "out" not in self.attrs

    @property
    def is_out(self):
        return "out" in self.attrs


class Method:
    def __init__(self, attrs, name, params, ret):
        self.attrs = attrs
        self.name = name
        self.params = params
        self.ret = ret
        self.index = None
        self.iface = None

    @property
    def cpp_name(self):
        for kind in ("propget", "propput", "propputref"):
            if kind in self.attrs:
                return {"propget": "get_", "propput": "put_", "propputref": "putref_"}[kind] + self.name
        return self.name


class Interface:
    def __init__(self, name, attrs, base, methods, local):
        self.name = name
        self.attrs = attrs
        self.base = base
        self.methods = methods
        self.local = local  # defined in this file (not an import)


class Enum:
    def __init__(self, name, values, attrs):
        self.name = name
        self.values = values
        self.attrs = attrs


class Record:
    def __init__(self, name, fields):
        self.name = name
        self.fields = fields  # [(C++ type, name)]


class CoClass:
    def __init__(self, name, attrs, interfaces):
        self.name = name
        self.attrs = attrs
        self.interfaces = interfaces


class Library:
    def __init__(self, name, attrs):
        self.name = name
        self.attrs = attrs


# ---------------------------------------------------------------- parsing
class Parser:
    def __init__(self, path, include_dirs, model, local):
        self.path = path
        self.include_dirs = include_dirs
        self.model = model
        self.local = local
        with open(path, encoding="utf-8") as f:
            # Preprocessor lines (#include, #define ...) carry nothing for
            # the generator; they are blanked so that line numbers stay right.
            self.text = "\n".join("" if l.lstrip().startswith("#") else l for l in f.read().split("\n"))
        self.tokens = lex(self.text, path)
        self.i = 0

    def peek(self, k=0):
        return self.tokens[self.i + k]

    def next(self):
        tok = self.tokens[self.i]
        self.i += 1
        return tok

    def error(self, message, tok=None):
        tok = tok or self.peek()
        raise IdlError(f"{self.path}:{tok[2]}: {message}")

    def accept(self, value):
        if self.peek()[1] == value and self.peek()[0] != "string":
            self.i += 1
            return True
        return False

    def expect(self, value):
        tok = self.next()
        if tok[1] != value or tok[0] == "string":
            self.error(f"expected {value!r}, found {tok[1]!r}", tok)
        return tok

    def ident(self):
        tok = self.next()
        if tok[0] != "ident":
            self.error(f"expected a name, found {tok[1]!r}", tok)
        return tok[1]

    def attributes(self):
        attrs = {}
        if not self.accept("["):
            return attrs
        while True:
            if self.accept("]"):
                break
            name = self.ident()
            value = True
            if self.peek()[1] == "(":
                # Raw text up to the matching parenthesis (uuids, strings, ids).
                start_tok = self.next()
                depth, parts = 1, []
                while True:
                    tok = self.next()
                    if tok[0] == "eof":
                        self.error("unterminated attribute", start_tok)
                    if tok[1] == "(" and tok[0] == "punct":
                        depth += 1
                    elif tok[1] == ")" and tok[0] == "punct":
                        depth -= 1
                        if depth == 0:
                            break
                    parts.append(tok)
                if name == "uuid":
                    first, last = parts[0][3], parts[-1][3] + len(parts[-1][1])
                    value = self.text[first:last].strip().strip('"')
                elif len(parts) == 1 and parts[0][0] == "string":
                    value = bytes(parts[0][1][1:-1], "utf-8").decode("unicode_escape")
                else:
                    value = " ".join(p[1] for p in parts)
            attrs[name] = value
            if not self.accept(","):
                self.expect("]")
                break
        return attrs

    def parse(self):
        while self.peek()[0] != "eof":
            self.item(in_library=False)

    def item(self, in_library):
        if self.accept(";"):
            return
        tok = self.peek()
        if tok[1] == "import":
            self.next()
            while True:
                s = self.next()
                if s[0] != "string":
                    self.error("import needs a file name", s)
                self.import_file(s[1][1:-1])
                if not self.accept(","):
                    break
            self.expect(";")
            return
        if tok[1] in ("importlib", "cpp_quote", "midl_pragma"):
            self.next()
            self.expect("(")
            while not self.accept(")"):
                self.next()
            self.accept(";")
            return
        attrs = self.attributes()
        kw = self.ident()
        if kw == "typedef":
            inner = self.attributes()
            attrs.update(inner)
            kw2 = self.ident()
            if kw2 == "enum":
                self.enum(attrs, typedef=True)
            elif kw2 == "struct":
                self.record(typedef=True)
            else:
                self.error("only enumerations and records may be typedef'd")
        elif kw == "enum":
            self.enum(attrs, typedef=False)
        elif kw == "struct":
            self.record(typedef=False)
        elif kw == "interface":
            self.interface(attrs)
        elif kw == "dispinterface":
            self.error("dispinterface is not supported; use a dual interface")
        elif kw == "library":
            name = self.ident()
            if self.local:
                self.model["library"] = Library(name, attrs)
            self.expect("{")
            while not self.accept("}"):
                self.item(in_library=True)
            self.accept(";")
        elif kw == "coclass":
            name = self.ident()
            self.expect("{")
            ifaces = []
            while not self.accept("}"):
                iattrs = self.attributes()
                k = self.ident()
                if k not in ("interface", "dispinterface"):
                    self.error("coclass lists interfaces")
                ifaces.append((self.ident(), iattrs))
                self.expect(";")
            self.accept(";")
            if self.local:
                self.model["coclasses"].append(CoClass(name, attrs, ifaces))
        else:
            self.error(f"unexpected {kw!r}")

    def import_file(self, name):
        if name.lower() in ("oaidl.idl", "ocidl.idl", "unknwn.idl", "objidl.idl", "wtypes.idl"):
            return
        base = os.path.dirname(self.path)
        for d in [base] + self.include_dirs:
            candidate = os.path.join(d, name)
            if os.path.exists(candidate):
                key = os.path.realpath(candidate)
                if key in self.model["imported"]:
                    return
                self.model["imported"].add(key)
                Parser(candidate, self.include_dirs, self.model, local=False).parse()
                if self.local:
                    self.model["includes"].append(os.path.splitext(os.path.basename(name))[0] + ".h")
                return
        self.error(f"cannot find imported file {name!r}")

    def enum(self, attrs, typedef):
        name = None
        if self.peek()[0] == "ident":
            name = self.ident()
        self.expect("{")
        values = []
        while not self.accept("}"):
            vname = self.ident()
            vexpr = None
            if self.accept("="):
                parts = []
                while self.peek()[1] not in (",", "}"):
                    parts.append(self.next()[1])
                vexpr = " ".join(parts)
            values.append((vname, vexpr))
            if not self.accept(","):
                self.expect("}")
                break
        if typedef:
            alias = self.ident()
            name = name or alias
        self.expect(";")
        if not name:
            self.error("an enumeration needs a name")
        self.model["types"].append(Enum(name, values, attrs) if self.local else None)
        self.model["enums"].add(name)

    def record(self, typedef):
        """A record of scalar fields: it travels field by field, in order."""
        name = None
        if self.peek()[0] == "ident":
            name = self.ident()
        self.expect("{")
        fields = []
        while not self.accept("}"):
            self.attributes()
            ftype, sa_elem = self.type_spec()
            fname_tok = self.peek()
            fname = self.ident()
            if sa_elem or self.peek()[1] in ("*", "["):
                self.error(f"record field {fname!r}: only scalar fields are supported", fname_tok)
            if ftype not in SCALARS or SCALARS[ftype] in ("BSTR", "VARIANT"):
                if ftype not in self.model["enums"]:
                    self.error(f"record field {fname!r}: unsupported type {ftype!r}", fname_tok)
            fields.append((SCALARS.get(ftype, ftype), fname))
            self.expect(";")
        if typedef:
            alias = self.ident()
            if name and alias != name:
                self.error(f"record {name!r} is typedef'd as another name {alias!r}")
            name = name or alias
        self.expect(";")
        if not name:
            self.error("a record needs a name")
        if not fields:
            self.error(f"record {name!r} has no fields")
        self.model["records"][name] = Record(name, fields)
        if self.local:
            self.model["types"].append(self.model["records"][name])

    def type_spec(self):
        """Returns (base type, SAFEARRAY element type or None)."""
        self.accept("const")
        words = []
        tok = self.peek()
        if tok[1] == "SAFEARRAY":
            self.next()
            self.expect("(")
            elem, _ = self.type_spec()
            stars = 0
            while self.accept("*"):
                stars += 1
            self.expect(")")
            return "SAFEARRAY", (elem, stars)
        if tok[1] in ("unsigned", "signed"):
            words.append(self.next()[1])
            if self.peek()[1] in ("long", "int", "short", "char", "hyper", "__int64"):
                words.append(self.next()[1])
            else:
                words.append("int")
            if words[0] == "signed":
                words = words[1:]
        else:
            words.append(self.ident())
            if words[0] in ("struct", "enum"):
                words = [self.ident()]
        self.accept("const")
        return " ".join(words), None

    def interface(self, attrs):
        name = self.ident()
        if self.accept(";"):
            self.model["forward"].add(name)
            return
        base = None
        if self.accept(":"):
            base = self.ident()
        self.expect("{")
        methods = []
        while not self.accept("}"):
            mattrs = self.attributes()
            ret, _ = self.type_spec()
            if ret != "HRESULT":
                self.error(f"method return type must be HRESULT, found {ret!r}")
            mname = self.ident()
            self.expect("(")
            params = []
            if self.peek()[1] == "void" and self.peek(1)[1] == ")":
                self.next()
            while not self.accept(")"):
                pattrs = self.attributes()
                ptype, sa_elem = self.type_spec()
                stars = 0
                while self.accept("*"):
                    stars += 1
                pname = self.ident()
                length = None
                if self.accept("["):
                    tok = self.next()
                    if tok[0] != "number" or not tok[1].rstrip("uUlL").isdigit() or int(tok[1].rstrip("uUlL")) <= 0:
                        self.error("an array parameter needs a fixed, positive element count", tok)
                    length = int(tok[1].rstrip("uUlL"))
                    self.expect("]")
                    if stars:
                        self.error("an array parameter is not also a pointer")
                params.append(Param(pattrs, ptype, stars, pname, sa_elem, length))
                if not self.accept(","):
                    self.expect(")")
                    break
            self.expect(";")
            methods.append(Method(mattrs, mname, params, ret))
        self.accept(";")
        iface = Interface(name, attrs, base, methods, self.local)
        self.model["interfaces"][name] = iface
        if self.local:
            self.model["types"].append(iface)


# ---------------------------------------------------------------- checks
def guid_initializer(text, where):
    m = re.fullmatch(r"\s*\{?([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{12})\}?\s*",
                     text)
    if not m:
        raise IdlError(f"{where}: malformed uuid {text!r}")
    d1, d2, d3, d4a, d4b = m.groups()
    b = d4a + d4b
    bytes_ = ", ".join("0x" + b[i:i + 2].upper() for i in range(0, 16, 2))
    return f"{{0x{d1.upper()}u, 0x{d2.upper()}, 0x{d3.upper()}, {{{bytes_}}}}}"


def method_base(model, iface):
    """Number of vtable slots before the interface's own methods."""
    if iface.base in (None, "IUnknown"):
        return 3
    if iface.base == "IDispatch":
        return 7
    base = model["interfaces"].get(iface.base)
    if base is None:
        raise IdlError(f"interface {iface.name}: unknown base {iface.base}")
    return method_base(model, base) + len(base.methods)


def all_methods(model, iface):
    """Methods of the interface and its user-defined bases, in vtable order."""
    chain = []
    cur = iface
    while cur is not None:
        chain.append(cur)
        cur = model["interfaces"].get(cur.base) if cur.base not in (None, "IUnknown", "IDispatch") else None
    out = []
    for it in reversed(chain):
        start = method_base(model, it)
        for k, m in enumerate(it.methods):
            m.index = start + k
            m.iface = it
            out.append(m)
    return out


def is_dispatch_based(model, iface):
    cur = iface
    while cur is not None:
        if cur.base == "IDispatch":
            return True
        if cur.base in (None, "IUnknown"):
            return False
        cur = model["interfaces"].get(cur.base)
    return False


def is_interface(model, name):
    return name in KNOWN_INTERFACES or name in model["interfaces"] or name in model["forward"]


# ---------------------------------------------------------------- parameter kinds
class Kind:
    """How one parameter travels: C++ declaration, direction and wire form."""

    def __init__(self, model, iface, method, p):
        where = f"{iface.name}::{method.name}({p.name})"
        self.p = p
        self.name = p.name
        self.iid_is = p.attrs.get("iid_is")
        self.out = p.is_out
        self.inp = p.is_in
        self.sa_vt = None
        self.length = p.length
        if p.length is not None:
            # A fixed-size array of records or scalars: the caller's array
            # travels whole in each direction it is marked for.
            if p.type in model["records"]:
                self.elem = p.type
                self.record = model["records"][p.type]
            elif p.type in SCALARS and SCALARS[p.type] not in ("BSTR", "VARIANT") or p.type in model["enums"]:
                self.elem = SCALARS.get(p.type, p.type)
                self.record = None
            else:
                raise IdlError(f"{where}: arrays of {p.type!r} are not supported")
            self.cpp_base = self.elem
            self.value_type = None
            self.itf = None
            self.decl = f"{self.elem}* {p.name}"
            if self.out:
                self.mode = "arr_inout" if "in" in p.attrs else "arr_out"
            else:
                self.mode = "arr_in"
            return
        if p.type == "SAFEARRAY":
            elem, estars = p.sa_elem
            # The element type the callee relies on: a stub refuses an array
            # of any other type rather than let the callee read it as this.
            self.sa_vt = SAFEARRAY_VARTYPES.get(elem + "*" * estars)
            if self.sa_vt is None:
                raise IdlError(f"{where}: SAFEARRAY of {elem}{'*' * estars} is not supported")
            self.cpp_base = "SAFEARRAY*"
            self.value_type = "SAFEARRAY*"
            self.itf = None
            depth = p.stars
        elif p.type in REF_GUIDS:
            if p.stars:
                raise IdlError(f"{where}: pointer to {p.type}")
            self.cpp_base = REF_GUIDS[p.type]
            self.value_type = "GUID"
            self.itf = None
            depth = 0
            self.decl = f"{self.cpp_base} {p.name}"
            self.mode = "in"
            return
        elif p.type == "void":
            if p.stars != 2 or not self.iid_is:
                raise IdlError(f"{where}: void pointers need iid_is and two levels")
            self.cpp_base = "void*"
            self.value_type = "IUnknown*"
            self.itf = "void"
            depth = 1
        elif is_interface(model, p.type):
            self.cpp_base = f"{p.type}*"
            self.value_type = f"{p.type}*"
            self.itf = p.type
            depth = p.stars - 1
            if depth < 0:
                raise IdlError(f"{where}: interfaces are passed by pointer")
        elif p.type in SCALARS or p.type in model["enums"]:
            self.cpp_base = SCALARS.get(p.type, p.type)
            self.value_type = self.cpp_base
            self.itf = None
            depth = p.stars
        else:
            raise IdlError(f"{where}: unsupported type {p.type!r}")
        if depth > 1:
            raise IdlError(f"{where}: too many levels of indirection")
        self.decl = f"{self.cpp_base}{'*' * depth} {p.name}"
        if self.out:
            if depth != 1:
                raise IdlError(f"{where}: an [out] parameter must be a pointer")
            self.mode = "inout" if "in" in p.attrs else "out"
        else:
            self.mode = "inptr" if depth == 1 else "in"
        if self.value_type == "VARIANT" and self.mode == "in":
            self.decl = f"VARIANT {p.name}"

    def iid_expr(self):
        if self.itf == "void":
            return self.iid_is
        return f"::win::com::IidOf<{self.itf}>()"


# ---------------------------------------------------------------- emission
def emit_header(model, idl_name):
    out = []
    w = out.append
    guard_comment = os.path.basename(idl_name)
    w(f"// Generated from {guard_comment} by the interface generator. Do not edit.")
    w("#pragma once")
    w("")
    w('#include "win/com.h"')
    for inc in model["includes"]:
        w(f'#include "{inc}"')
    w("")
    # Every interface of the file is declared first, so that methods may name
    # interfaces defined further down.
    names = set(model["forward"]) | {t.name for t in model["types"] if isinstance(t, Interface)}
    for name in sorted(names):
        if name not in KNOWN_INTERFACES and (name not in model["interfaces"] or model["interfaces"][name].local):
            w(f"struct {name};")
    lib = model.get("library")
    if lib and "uuid" in lib.attrs:
        w(f"inline constexpr GUID LIBID_{lib.name} = {guid_initializer(lib.attrs['uuid'], lib.name)};")
    w("")
    for t in model["types"]:
        if t is None:
            continue
        if isinstance(t, Record):
            w(f"struct {t.name} {{")
            for ftype, fname in t.fields:
                w(f"  {ftype} {fname};")
            w("};")
            w("")
        elif isinstance(t, Enum):
            w(f"enum {t.name} : INT {{")
            for vname, vexpr in t.values:
                w(f"  {vname}{' = ' + vexpr if vexpr else ''},")
            w("};")
            w("")
        elif isinstance(t, Interface):
            it = t
            if "uuid" not in it.attrs:
                raise IdlError(f"interface {it.name} has no uuid")
            base = it.base or "IUnknown"
            w(f"inline constexpr IID IID_{it.name} = {guid_initializer(it.attrs['uuid'], it.name)};")
            w(f"struct {it.name} : {base} {{")
            for m in it.methods:
                kinds = [Kind(model, it, m, p) for p in m.params]
                args = ", ".join(k.decl for k in kinds)
                w(f"  virtual HRESULT STDMETHODCALLTYPE {m.cpp_name}({args}) = 0;")
            w("};")
            w(f"CALVORIX_DECLARE_INTERFACE({it.name}, IID_{it.name}, {base})")
            w("")
    for cc in model["coclasses"]:
        if "uuid" in cc.attrs:
            w(f"inline constexpr CLSID CLSID_{cc.name} = {guid_initializer(cc.attrs['uuid'], cc.name)};")
    w("")
    # Dispatch tables for dual interfaces, used by IDispatchImpl.
    for t in model["types"]:
        if isinstance(t, Interface) and is_dispatch_based(model, t):
            w("template <>")
            w(f"struct win::com::DispatchTable<{t.name}> {{")
            w("  static const win::com::DispMember* Members(size_t* count);")
            w(f"  static HRESULT Invoke({t.name}* self, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result);")
            w("};")
    w("")
    return "\n".join(out)


def emit_proxy_method(model, iface, m, w):
    kinds = [Kind(model, iface, m, p) for p in m.params]
    args = ", ".join(k.decl for k in kinds)
    w(f"  HRESULT STDMETHODCALLTYPE {m.cpp_name}({args}) override {{")
    w(f"    ::win::com::CProxyCall call(this, IID_{iface_name_for_call(iface)}, {m.index});")
    for k in kinds:
        n = k.name
        if k.length is not None:
            if k.mode == "arr_out":
                w(f"    call.OutFlag({n});")
            else:
                w(f"    call.InArray({n}, {k.length}, &{element_put(k)});")
            continue
        if k.itf:
            if k.mode == "in":
                w(f"    call.InItf({n}, {k.iid_expr()});")
            elif k.mode == "out":
                w(f"    call.OutFlag({n});")
            elif k.mode == "inout":
                w(f"    call.InOutItf(reinterpret_cast<IUnknown**>({n}), {k.iid_expr()});")
            else:
                raise IdlError(f"{iface.name}::{m.name}: unsupported interface parameter form")
        else:
            if k.mode == "in":
                w(f"    call.In({n});")
            elif k.mode == "inptr":
                w(f"    call.InPtr({n});")
            elif k.mode == "out":
                w(f"    call.OutFlag({n});")
            elif k.mode == "inout":
                w(f"    call.InOutPtr({n});")
    w("    call.Invoke();")
    for k in kinds:
        n = k.name
        if k.mode in ("arr_out", "arr_inout"):
            w(f"    call.OutArray({n}, {k.length}, &{element_get(k)});")
        elif k.mode in ("out", "inout"):
            if k.itf:
                cast = f"reinterpret_cast<void**>({n})"
                w(f"    call.OutItf({cast}, {k.iid_expr()}, {'true' if k.mode == 'inout' else 'false'});")
            elif k.sa_vt:
                w(f"    call.OutArrayOfType({n}, {'true' if k.mode == 'inout' else 'false'}, {k.sa_vt});")
            else:
                w(f"    call.Out({n}, {'true' if k.mode == 'inout' else 'false'});")
    w("    return call.Result();")
    w("  }")


def iface_name_for_call(iface):
    return iface.call_iid


def emit_stub_case(model, iface, m, w):
    kinds = [Kind(model, iface, m, p) for p in m.params]
    w(f"    case {m.index}: {{")
    for i, k in enumerate(kinds):
        if k.length is not None:
            w(f"      ::win::com::StubArray<{k.elem}, {k.length}> a{i};")
        else:
            w(f"      ::win::com::StubArg<{k.value_type}> a{i};")
    for i, k in enumerate(kinds):
        if k.length is not None:
            if k.mode == "arr_out":
                w(f"      call.OutFlag(a{i});")
            else:
                w(f"      call.InArray(a{i}, &{element_get(k)});")
        elif k.itf:
            if k.mode == "in":
                w(f"      call.InItf(a{i}, {stub_iid(k, kinds)});")
            elif k.mode == "out":
                w(f"      call.OutFlag(a{i});")
            elif k.mode == "inout":
                w(f"      call.InOutItf(a{i}, {stub_iid(k, kinds)});")
        else:
            w(f"      call.{ {'in': 'In', 'inptr': 'InPtr', 'out': 'OutFlag', 'inout': 'InOutPtr'}[k.mode] }(a{i});")
    w("      if (!call.Ready()) return call.Malformed();")
    for i, k in enumerate(kinds):
        if k.sa_vt and k.mode != "out":
            w(f"      if (!::win::com::ArrayOfType(a{i}.value, {k.sa_vt})) return call.Malformed();")
    call_args = []
    for i, k in enumerate(kinds):
        if k.mode == "in":
            call_args.append(f"a{i}.value")
        elif k.itf == "void":
            call_args.append(f"reinterpret_cast<void**>(a{i}.Pointer())")
        else:
            call_args.append(f"a{i}.Pointer()")
    w(f"      call.Return(self->{m.cpp_name}({', '.join(call_args)}));")
    for i, k in enumerate(kinds):
        if k.mode in ("arr_out", "arr_inout"):
            w(f"      call.OutArray(a{i}, &{element_put(k)});")
        elif k.mode in ("out", "inout"):
            if k.itf:
                w(f"      call.OutItf(a{i}, {stub_iid(k, kinds)});")
            else:
                w(f"      call.Out(a{i});")
    w("      return S_OK;")
    w("    }")


def element_put(k):
    return f"WirePut_{k.elem}"


def element_get(k):
    return f"WireGet_{k.elem}"


def emit_element_functions(model, local, w):
    """Wire functions of every array element type the file's methods pass:
    a record field by field, in order; a scalar as itself."""
    done = set()
    for it in local:
        for m in all_methods(model, it):
            for p in m.params:
                if p.length is None:
                    continue
                k = Kind(model, it, m, p)
                if k.elem in done:
                    continue
                done.add(k.elem)
                w(f"void WirePut_{k.elem}(::win::com::CWireWriter& w, const {k.elem}& v) {{")
                if k.record:
                    for _, fname in k.record.fields:
                        w(f"  ::win::com::Put(w, v.{fname});")
                else:
                    w("  ::win::com::Put(w, v);")
                w("}")
                w(f"bool WireGet_{k.elem}(::win::com::CWireReader& r, {k.elem}* v) {{")
                if k.record:
                    w("  return " + " && ".join(f"::win::com::Get(r, &v->{fname})" for _, fname in k.record.fields)
                      + ";")
                else:
                    w("  return ::win::com::Get(r, v);")
                w("}")
                w("")


def stub_iid(k, kinds):
    if k.itf != "void":
        return k.iid_expr()
    # iid_is names another parameter, already read by the stub.
    for i, other in enumerate(kinds):
        if other.name == k.iid_is:
            return f"a{i}.value"
    raise IdlError(f"iid_is({k.iid_is}) names no parameter")


VARIANT_OF = {
    "LONG": "VT_I4", "INT": "VT_I4", "ULONG": "VT_UI4", "DWORD": "VT_UI4", "UINT": "VT_UI4",
    "SHORT": "VT_I2", "USHORT": "VT_UI2", "WORD": "VT_UI2", "BYTE": "VT_UI1", "CHAR": "VT_I1",
    "LONGLONG": "VT_I8", "ULONGLONG": "VT_UI8", "DOUBLE": "VT_R8", "FLOAT": "VT_R4", "DATE": "VT_DATE",
    "VARIANT_BOOL": "VT_BOOL", "BOOL": "VT_I4", "BSTR": "VT_BSTR", "VARIANT": "VT_VARIANT",
    "HRESULT": "VT_ERROR", "SCODE": "VT_ERROR",
}


def emit_dispatch(model, iface, w):
    methods = all_methods(model, iface)
    members = {}
    for m in methods:
        if "id" not in m.attrs:
            continue
        dispid = m.attrs["id"]
        members.setdefault(m.name, dispid)
    w(f"const ::win::com::DispMember* win::com::DispatchTable<{iface.name}>::Members(size_t* count) {{")
    w("  static const ::win::com::DispMember members[] = {")
    for name, dispid in members.items():
        w(f"      {{u\"{name}\", static_cast<DISPID>({dispid})}},")
    w("      {nullptr, 0}};")
    w(f"  *count = {len(members)};")
    w("  return members;")
    w("}")
    w(f"HRESULT win::com::DispatchTable<{iface.name}>::Invoke({iface.name}* self, DISPID member, WORD flags, "
      "DISPPARAMS* params, VARIANT* result) {")
    w("  ::win::com::CDispatchArgs args(params, result);")
    for m in methods:
        if "id" not in m.attrs:
            continue
        if "propget" in m.attrs:
            flag = "DISPATCH_PROPERTYGET | DISPATCH_METHOD"
        elif "propput" in m.attrs:
            flag = "DISPATCH_PROPERTYPUT"
        elif "propputref" in m.attrs:
            flag = "DISPATCH_PROPERTYPUTREF"
        else:
            flag = "DISPATCH_METHOD"
        kinds = [Kind(model, iface, m, p) for p in m.params]
        # Only methods whose parameters the dispatcher can convert are invocable by DISPID.
        supported = True
        for k in kinds:
            if k.length is not None:
                supported = False
                continue
            if k.itf == "void" or k.value_type == "SAFEARRAY*" and k.mode != "in":
                supported = False
            if k.mode in ("out", "inout") and "retval" not in k.p.attrs:
                supported = False
            if k.mode == "inptr":
                supported = False
        w(f"  if (member == static_cast<DISPID>({m.attrs['id']}) && (flags & ({flag}))) {{")
        if not supported:
            w("    return DISP_E_TYPEMISMATCH;")
            w("  }")
            continue
        ins = [k for k in kinds if k.mode == "in"]
        w(f"    if (!args.Count({len(ins)})) return DISP_E_BADPARAMCOUNT;")
        call_args = []
        pos = 0
        for i, k in enumerate(kinds):
            w(f"    ::win::com::StubArg<{k.value_type}> a{i};")
            if k.mode == "in":
                if k.itf:
                    w(f"    if (HRESULT hr = args.Get({pos}, &a{i}.value, {k.iid_expr()}); FAILED(hr)) return hr;")
                else:
                    w(f"    if (HRESULT hr = args.Get({pos}, &a{i}.value); FAILED(hr)) return hr;")
                pos += 1
                call_args.append(f"a{i}.value")
            else:
                call_args.append(f"&a{i}.value")
        w(f"    HRESULT hr = self->{m.cpp_name}({', '.join(call_args)});")
        for i, k in enumerate(kinds):
            if k.mode in ("out", "inout"):
                setter = {"VARIANT_BOOL": "SetBool", "DATE": "SetDate"}.get(k.value_type, "SetResult")
                w(f"    if (SUCCEEDED(hr)) args.{setter}(a{i}.value);")
        w("    return hr;")
        w("  }")
    w("  return DISP_E_MEMBERNOTFOUND;")
    w("}")
    w("")


def emit_source(model, idl_name, header_name):
    out = []
    w = out.append
    w(f"// Generated from {os.path.basename(idl_name)} by the interface generator. Do not edit.")
    w(f'#include "{header_name}"')
    w("")
    w('#include "win/comproxy.h"')
    w("")
    w("namespace {")
    w("")
    local = [t for t in model["types"] if isinstance(t, Interface)]
    emit_element_functions(model, local, w)
    for it in local:
        it.call_iid = it.name
        methods = all_methods(model, it)
        dual = is_dispatch_based(model, it)
        w(f"class CProxy_{it.name} final : public {it.name}, public ::win::com::CInterfaceProxy {{")
        w(" public:")
        w(f"  explicit CProxy_{it.name}(::win::com::CProxyManager* manager) : CInterfaceProxy(manager) {{}}")
        w(f"  void* Interface() override {{ return static_cast<{it.name}*>(this); }}")
        w("  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {"
          " return ProxyQueryInterface(iid, object); }")
        w("  ULONG STDMETHODCALLTYPE AddRef() override { return ProxyAddRef(); }")
        w("  ULONG STDMETHODCALLTYPE Release() override { return ProxyRelease(); }")
        if dual:
            w("  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {"
              " return ProxyGetTypeInfoCount(count); }")
            w("  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {"
              " return ProxyGetTypeInfo(index, locale, info); }")
            w("  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, "
              "DISPID* ids) override {")
            w(f"    return ProxyGetIDsOfNames(IID_{it.name}, iid, names, count, locale, ids);")
            w("  }")
            w("  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, "
              "DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override {")
            w(f"    return ProxyInvoke(IID_{it.name}, member, iid, locale, flags, params, result, exception, "
              "arg_error);")
            w("  }")
        for m in methods:
            emit_proxy_method(model, it, m, w)
        w("};")
        w("")
        w(f"HRESULT Stub_{it.name}(void* object, ULONG method, ::win::com::CStubCall& call) {{")
        w(f"  {it.name}* self = static_cast<{it.name}*>(object);")
        if dual:
            w("  if (method >= 3 && method < 7)")
            w("    return ::win::com::DispatchStub(static_cast<IDispatch*>(self), method, call);")
        w("  switch (method) {")
        for m in methods:
            emit_stub_case(model, it, m, w)
        w("    default:")
        w("      return call.Malformed();")
        w("  }")
        w("}")
        w("")
        w(f"::win::com::CInterfaceProxy* NewProxy_{it.name}(::win::com::CProxyManager* manager) {{")
        w(f"  return new CProxy_{it.name}(manager);")
        w("}")
        w("")
        w(f"const ::win::com::CInterfaceRegistration registration_{it.name}(IID_{it.name}, \"{it.name}\", "
          f"&NewProxy_{it.name}, &Stub_{it.name});")
        w("")
    w("}  // namespace")
    w("")
    for it in local:
        if is_dispatch_based(model, it):
            emit_dispatch(model, it, w)
    return "\n".join(out)


def main(argv):
    include_dirs = []
    positional = []
    i = 1
    while i < len(argv):
        if argv[i] == "-I":
            include_dirs.append(argv[i + 1])
            i += 2
        else:
            positional.append(argv[i])
            i += 1
    if len(positional) != 3:
        sys.stderr.write(__doc__)
        return 2
    idl, header, source = positional
    model = {"interfaces": {}, "types": [], "coclasses": [], "enums": set(), "forward": set(), "records": {},
             "includes": [], "imported": {os.path.realpath(idl)}, "library": None}
    try:
        Parser(idl, include_dirs, model, local=True).parse()
        header_text = emit_header(model, idl)
        source_text = emit_source(model, idl, os.path.basename(header))
    except IdlError as e:
        sys.stderr.write(f"error: {e}\n")
        return 1
    for path, text in ((header, header_text), (source, source_text)):
        # Rewrite only on change, so that dependants do not rebuild needlessly.
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
