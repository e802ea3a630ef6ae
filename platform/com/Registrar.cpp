// Registration scripts (win/atl.h UpdateRegistryFromScript): a small
// parser for the key/value tree and its application to the registry, for
// registering and unregistering servers.
#include <algorithm>
#include <cwctype>

#include "platform/core/CaseFold.h"
#include "win/atl.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::atl {

namespace {

// Turns a registration script into registry changes, or undoes them. UpdateRegistryFromScript
// first expands the %NAME% markers, then walks the text twice with a fresh CScript: once to check
// the grammar, once to act. Next hands out tokens, while Key and KeyBody call each other down the
// tree and pass on the open parent handle. Blocks that change nothing are still parsed, since the
// reader has no other way to find where they end. The script builders further down write text in
// this same grammar.
struct Token {
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind;
  std::u16string text;
};

class CScript {
 public:
  explicit CScript(const std::u16string& text) : text_(text) {}

  Token Next() {
    while (pos_ < text_.size() &&
           (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\r' || text_[pos_] == u'\n'))
      ++pos_;
    if (pos_ >= text_.size()) return {Token::kEnd, {}};
    char16_t c = text_[pos_];
    if (c == u'{' && !LooksLikeGuid()) return ++pos_, Token{Token::kOpen, {}};
    if (c == u'}') return ++pos_, Token{Token::kClose, {}};
    if (c == u'=') return ++pos_, Token{Token::kEquals, {}};
    if (c == u'\'') {
      std::u16string value;
      ++pos_;
      while (pos_ < text_.size()) {
        if (text_[pos_] == u'\'') {
          // A doubled quote stands for one quote in the value, so 'it''s' reads as it's; a single
          // one ends the token.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
            value += u'\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          return {Token::kQuoted, value};
        }
        value += text_[pos_++];
      }
      // The text ran out inside a quote. At root level kEnd alone would pass for a normal end, so
      // failed_ records the difference.
      failed_ = true;
      return {Token::kEnd, {}};
    }
    size_t start = pos_;
    // A word also ends at = or a quote, so a=s'x' splits just like a = s 'x'. An opening brace is
    // taken only as the first character, a closing one only where InGuid finds a GUID's last
    // place.
    while (pos_ < text_.size() && text_[pos_] != u' ' && text_[pos_] != u'\t' && text_[pos_] != u'\r' &&
           text_[pos_] != u'\n' && text_[pos_] != u'=' && text_[pos_] != u'\'' &&
           (text_[pos_] != u'{' || pos_ == start) && (text_[pos_] != u'}' || InGuid(start)))
      ++pos_;
    return {Token::kWord, text_.substr(start, pos_ - start)};
  }
  // Runs Next and puts pos_ back. failed_ is not put back, so an unclosed quote met here already
  // marks the script as bad.
  Token Peek() {
    size_t saved = pos_;
    Token t = Next();
    pos_ = saved;
    return t;
  }
  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }

 private:
  // "{" followed by a GUID's text is a key name, not a block.
  bool LooksLikeGuid() const {
    // A braced GUID has 38 characters: { at offset 0, the first dash at 9 and } at 37. The length
    // is tested before the indexing, which keeps both reads inside the text.
    return pos_ + 37 < text_.size() + 1 && text_.size() - pos_ >= 38 && text_[pos_ + 37] == u'}' &&
           text_[pos_ + 9] == u'-';
  }
  bool InGuid(size_t start) const { return text_[start] == u'{' && pos_ - start == 37; }
  std::u16string text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

bool EqualsNoCase(const std::u16string& a, const char* b) {
  return win::core::EqualNoCase(a, std::u16string(b, b + std::strlen(b)));
}

HKEY RootKey(const std::u16string& name) {
  if (EqualsNoCase(name, "HKCR") || EqualsNoCase(name, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
  if (EqualsNoCase(name, "HKLM") || EqualsNoCase(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
  if (EqualsNoCase(name, "HKCU") || EqualsNoCase(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
  if (EqualsNoCase(name, "HKU") || EqualsNoCase(name, "HKEY_USERS")) return HKEY_USERS;
  return nullptr;
}

// "= s 'text'" or "= d 123" after a name; false when malformed.
bool ReadValue(CScript& script, DWORD* type, std::u16string* text, DWORD* number) {
  Token kind = script.Next();
  Token value = script.Next();
  if (kind.kind != Token::kWord) return false;
  if (EqualsNoCase(kind.text, "s") || EqualsNoCase(kind.text, "e")) {
    if (value.kind != Token::kQuoted) return false;
    *type = EqualsNoCase(kind.text, "s") ? REG_SZ : REG_EXPAND_SZ;
    *text = value.text;
    return true;
  }
  if (EqualsNoCase(kind.text, "d")) {
    std::string digits = win::ToUtf8(value.text);
    char* end = nullptr;
    // Base 0 lets the prefix choose: 10 is ten, 0x10 is sixteen, 010 is eight. A leftover
    // character, as in 12x, makes the value malformed.
    unsigned long n = std::strtoul(digits.c_str(), &end, 0);
    if (digits.empty() || *end) return false;
    *type = REG_DWORD;
    *number = static_cast<DWORD>(n);
    return true;
  }
  return false;
}

LSTATUS SetValue(HKEY key, const std::u16string& name, DWORD type, const std::u16string& text, DWORD number) {
  if (type == REG_DWORD)
    return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof(number));
  // An empty name selects the key's default value. The size includes the terminating null, so abc
  // is stored as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Parses the body of a key ({ … }) under `parent`; applies when `apply`.
bool KeyBody(CScript& script, HKEY parent, bool do_register, bool apply);

bool Key(CScript& script, HKEY parent, bool do_register, bool apply) {
  bool no_remove = false, force_remove = false, remove = false;
  Token name = script.Next();
  while (name.kind == Token::kWord) {
    if (EqualsNoCase(name.text, "NoRemove")) {
      no_remove = true;
    } else if (EqualsNoCase(name.text, "ForceRemove")) {
      force_remove = true;
    } else if (EqualsNoCase(name.text, "Delete")) {
      remove = true;
    } else {
      break;
    }
    name = script.Next();
  }
  if (name.kind != Token::kWord && name.kind != Token::kQuoted) return false;
  bool has_value = false;
  DWORD type = REG_SZ, number = 0;
  std::u16string text;
  if (script.Peek().kind == Token::kEquals) {
    script.Next();
    if (!ReadValue(script, &type, &text, &number)) return false;
    has_value = true;
  }
  HKEY key = nullptr;
  bool apply_here = apply;
  if (apply && do_register) {
    if (remove) {
      SHDeleteKeyW(parent, name.text.c_str());
      apply_here = false;
    } else {
      // Clears the old subtree so that subkeys from an earlier registration do not survive. The
      // result is ignored, as the key may not exist yet.
      if (force_remove) SHDeleteKeyW(parent, name.text.c_str());
      if (RegCreateKeyExW(parent, name.text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        return false;
      if (has_value && SetValue(key, u"", type, text, number) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
      }
    }
  } else if (apply) {
    // When unregistering, a key that cannot be opened is skipped with its whole block and is not
    // reported as a failure.
    if (RegOpenKeyExW(parent, name.text.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) apply_here = false;
  }
  bool ok = true;
  if (script.Peek().kind == Token::kOpen) {
    script.Next();
    // key is null in the checking pass, after Delete and when the open failed; the block must
    // still be read up to its closing brace.
    ok = KeyBody(script, key, do_register, apply_here && key != nullptr);
  }
  if (key) RegCloseKey(key);
  // Runs after the block and takes the whole subtree, including subkeys the script does not list.
  // NoRemove spares this key only: its block has been processed by now, so CLSID can stay while
  // the class key below it goes.
  if (ok && apply && !do_register && !no_remove && apply_here) SHDeleteKeyW(parent, name.text.c_str());
  return ok;
}

// Reads entries up to and including the closing brace. The next token is only peeked at, because
// Key must read its own modifiers and name.
bool KeyBody(CScript& script, HKEY parent, bool do_register, bool apply) {
  for (;;) {
    Token t = script.Peek();
    if (t.kind == Token::kClose) {
      script.Next();
      return true;
    }
    if (t.kind == Token::kEnd) return false;
    if (t.kind == Token::kWord && EqualsNoCase(t.text, "val")) {
      script.Next();
      Token name = script.Next();
      if ((name.kind != Token::kWord && name.kind != Token::kQuoted) || script.Next().kind != Token::kEquals)
        return false;
      DWORD type = REG_SZ, number = 0;
      std::u16string text;
      if (!ReadValue(script, &type, &text, &number)) return false;
      if (apply && do_register && SetValue(parent, name.text, type, text, number) != ERROR_SUCCESS) return false;
      // The result is ignored, so a value that is already gone does not stop the unregistering.
      if (apply && !do_register) RegDeleteValueW(parent, name.text.c_str());
      continue;
    }
    if (!Key(script, parent, do_register, apply)) return false;
  }
}

// Replaces each %NAME% and turns %% into a single %. A lone % or an unknown name stops the work
// and sets ok to false; nothing here sets it to true, so the caller must.
std::u16string Substitute(const std::u16string& script, const std::map<std::u16string, std::u16string>& map, bool* ok) {
  std::u16string out;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != u'%') {
      out += script[i];
      continue;
    }
    size_t end = script.find(u'%', i + 1);
    if (end == std::u16string::npos) {
      *ok = false;
      return out;
    }
    std::u16string name = script.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += u'%';
    } else {
      // Names match without regard to case ("Module" and "MODULE").
      auto it = map.begin();
      for (; it != map.end(); ++it) {
        if (win::core::EqualNoCase(it->first, name)) break;
      }
      if (it == map.end()) {
        *ok = false;
        return out;
      }
      out += it->second;
    }
    // Goes on after the closing %. Inserted text is not scanned again, so a % in a module path
    // stays as it is.
    i = end;
  }
  return out;
}

}  // namespace

std::u16string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Unregistering with this script removes both program id keys and the class key but leaves CLSID.
// server_lines lands inside the class key's block, so it must consist of entries KeyBody accepts.
std::u16string ClassRegistrationScript(const GUID& clsid, const std::u16string& prog_id,
                                       const std::u16string& description, const std::u16string& server_lines) {
  const std::u16string id = GuidText(clsid);
  return u"HKCR\n{\n"
         u"  " +
         prog_id + u".1 = s '" + description + u"'\n  {\n    CLSID = s '" + id +
         u"'\n  }\n"
         u"  " +
         prog_id + u" = s '" + description + u"'\n  {\n    CLSID = s '" + id +
         u"'\n"
         u"    CurVer = s '" +
         prog_id +
         u".1'\n  }\n"
         u"  NoRemove CLSID\n  {\n"
         u"    ForceRemove " +
         id + u" = s '" + description +
         u"'\n    {\n"
         u"      ProgID = s '" +
         prog_id +
         u".1'\n"
         u"      VersionIndependentProgID = s '" +
         prog_id + u"'\n" + server_lines + u"    }\n  }\n}\n";
}

// %MODULE_RAW% is left for Substitute, so the map given with this script must hold that name, as
// the one from ModuleSubstitutions does.
std::u16string TypeLibraryRegistrationScript(const GUID& libid, const std::u16string& name) {
  return u"HKCR\n{\n  NoRemove TypeLib\n  {\n"
         u"    ForceRemove " +
         GuidText(libid) +
         u"\n    {\n"
         u"      1.0 = s '" +
         name +
         u"'\n      {\n"
         u"        0\n        {\n          win64 = s '%MODULE_RAW%'\n        }\n"
         u"        FLAGS = s '0'\n      }\n    }\n  }\n}\n";
}

std::u16string ModuleFileNameAt(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut short; the caller gets an empty string, not a
  // partial path.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(path, length);
}

// MODULE carries double quotes so that a path with spaces stays one word in a command line;
// MODULE_RAW is the bare path.
std::map<std::u16string, std::u16string> ModuleSubstitutions(const std::u16string& module_path) {
  return {{u"MODULE", u"\"" + module_path + u"\""}, {u"MODULE_RAW", module_path}, {u"APPID", u""}};
}

HRESULT UpdateRegistryFromScript(const std::u16string& text,
                                 const std::map<std::u16string, std::u16string>& substitutions, bool do_register) {
  bool ok = true;
  std::u16string expanded = Substitute(text, substitutions, &ok);
  if (!ok) return E_INVALIDARG;
  // A first pass checks the whole script, so a malformed one changes nothing.
  for (int pass = 0; pass < 2; ++pass) {
    CScript script(expanded);
    for (;;) {
      Token root = script.Next();
      if (root.kind == Token::kEnd) break;
      // The root goes straight to KeyBody and not through Key, so unregistering does not delete
      // the root itself.
      HKEY key = root.kind == Token::kWord ? RootKey(root.text) : nullptr;
      // The same text has already parsed once, so a failure in the second pass comes from the
      // registry. Changes made before it are not rolled back.
      if (!key || script.Next().kind != Token::kOpen || !KeyBody(script, key, do_register, pass == 1))
        return pass == 0 ? E_INVALIDARG : E_FAIL;
    }
    if (script.failed()) return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace win::atl
