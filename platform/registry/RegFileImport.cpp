// Reading registry script files (see win/regfile.h): decoding, parsing
// into a list of changes, and applying that list all at once.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "platform/registry/Hives.h"
#include "platform/registry/KeyName.h"
#include "platform/registry/RegKey.h"
#include "win/errors.h"
#include "win/regfile.h"
#include "win/text.h"

namespace win::registry {
namespace {

// Windows-1252 for bytes 0x80-0x9F (the rest of the code page is Latin-1).
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Turns each byte into one UTF-16 unit: 0x80 takes the table's first entry, U+20AC, and 0xE9 stays
// U+00E9. The cast to unsigned matters where char is signed, since high bytes would be negative
// there and miss the table. Serves whole files as well as the string bytes of REGEDIT4 hex lists.
std::u16string FromAnsi(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    out += (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

// Tries the encodings from the surest sign to the weakest: a byte order mark, then a zero second
// byte, then a clean round trip through UTF-8, and last the ANSI code page, which accepts any
// bytes. The order matters, because a later test could also claim text that an earlier one
// settles.
std::u16string Decode(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto utf16 = [&](std::size_t from, bool big_endian) {
    std::u16string out;
    // Stops when fewer than two bytes are left, so an odd last byte is dropped.
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(big_endian ? (at(i) << 8) | at(i + 1) : at(i) | (at(i + 1) << 8));
    return out;
  };
  if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return utf16(2, false);
  if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return utf16(2, true);
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return FromUtf8(bytes.substr(3));
  // A script starts with an ASCII character, so in this encoding its second byte is zero, as in 57
  // 00 for "W".
  if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0) return utf16(0, false);  // UTF-16LE without a mark
  std::u16string text = FromUtf8(bytes);
  if (ToUtf8(text) == bytes) return text;  // valid UTF-8 (plain ASCII included)
  return FromAnsi(bytes);
}

// One change asked for by the script, complete in itself: it carries its own root and path, so
// Apply needs no parser state. type and data matter for kSetValue alone, and line is kept for
// error messages.
struct COp {
  enum EKind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  HKEY root;
  KeyPath path;
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  std::size_t line;
};

// Turns the decoded text into a list of changes without touching the registry. Parse is meant to
// run once per object, since it appends to lines_ without clearing it. After it returns false,
// Error tells the line and the reason, and the list may hold the changes read so far.
class CParser {
 public:
  explicit CParser(std::u16string text) : text_(std::move(text)) {}

  bool Parse(std::vector<COp>* ops);
  const std::string& Error() const { return error_; }

 private:
  // Returns false so that a caller can record the error and leave in one statement. Line numbers
  // are counted from 1, so callers pass their index plus one.
  bool Fail(std::size_t line, const std::string& what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  bool ParseSection(std::u16string_view t, std::size_t line, std::vector<COp>* ops);
  // `index` is a pointer because a hex list may run over several lines; it is left on the last
  // line used.
  bool ParseValue(std::u16string_view t, std::size_t* index, std::vector<COp>* ops);
  // A "..." token with \\ and \" escapes; `rest` gets what follows it.
  bool ParseQuoted(std::u16string_view t, std::size_t line, std::u16string* out, std::u16string_view* rest);
  bool ParseHexList(std::u16string_view t, std::size_t line, std::vector<BYTE>* out);

  std::u16string text_;
  // Filled before any line is parsed and not changed afterwards, because the views handed to the
  // parsing methods point into these strings.
  std::vector<std::u16string> lines_;
  // Set from the header line; it changes how the bytes of string types in hex lists are read.
  bool regedit4_ = false;
  bool in_key_ = false;  // a [key] section is open for values
  // Root and path of the latest section, copied into each value change that follows it.
  HKEY root_ = nullptr;
  KeyPath path_;
  std::string error_;
};

// Returns a view into the same characters, so the text behind it must outlive the result. Spaces
// and tabs are removed, no other white space.
std::u16string_view Trim(std::u16string_view t) {
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.remove_suffix(1);
  return t;
}

bool StartsWithNoCase(std::u16string_view t, std::u16string_view prefix) {
  return t.size() >= prefix.size() && EqualNoCase(t.substr(0, prefix.size()), prefix);
}

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads 1 to max_digits hex digits and nothing else: "1F" goes from 1 to 31. The callers pass 2 or
// 8, and more than 8 would push digits out of the top of a DWORD. *value stays as it was on
// failure.
bool ParseHexNumber(std::u16string_view t, std::size_t max_digits, DWORD* value) {
  if (t.empty() || t.size() > max_digits) return false;
  DWORD v = 0;
  for (WCHAR c : t) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}

bool CParser::Parse(std::vector<COp>* ops) {
  // Lines end in CRLF, LF or CR.
  std::size_t start = 0;
  // Runs one step past the last character so that a final line without a line break is stored too.
  // Text that does end in a break yields one more empty line, which is skipped later.
  for (std::size_t i = 0; i <= text_.size(); ++i) {
    if (i == text_.size() || text_[i] == u'\r' || text_[i] == u'\n') {
      lines_.emplace_back(text_.substr(start, i - start));
      // CR and LF together are one break. Counting them as two would add empty lines and put the
      // line numbers in messages wrong.
      if (i + 1 < text_.size() && text_[i] == u'\r' && text_[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  std::size_t index = 0;
  while (index < lines_.size() && Trim(lines_[index]).empty()) ++index;
  // Blank lines may come before the header, but comments may not. The comparison is exact, case
  // included.
  std::u16string_view header = index < lines_.size() ? Trim(lines_[index]) : std::u16string_view();
  if (header == u"Windows Registry Editor Version 5.00") {
    regedit4_ = false;
  } else if (header == u"REGEDIT4") {
    regedit4_ = true;
  } else {
    return Fail(index < lines_.size() ? index + 1 : 1,
                "not a registry script (the first line must be \"Windows Registry Editor Version 5.00\""
                " or \"REGEDIT4\")");
  }
  // ParseValue may have moved index to the last line of a hex list; the increment then goes on
  // from there.
  for (++index; index < lines_.size(); ++index) {
    std::u16string_view t = Trim(lines_[index]);
    if (t.empty() || t.front() == u';') continue;
    if (t.front() == u'[') {
      if (!ParseSection(t, index + 1, ops)) return false;
    } else if (!ParseValue(t, &index, ops)) {
      return false;
    }
  }
  return true;
}

bool CParser::ParseSection(std::u16string_view t, std::size_t line, std::vector<COp>* ops) {
  // The last bracket is taken, and it must end the line, so a key name may itself contain "]" but
  // no text may follow the heading.
  std::size_t close = t.rfind(u']');
  if (close == std::u16string_view::npos || close + 1 != t.size()) return Fail(line, "a key line must end with \"]\"");
  std::u16string_view inner = t.substr(1, close - 1);
  // A minus right after the bracket asks for deletion: [-HKCU\A] removes A and all below it.
  bool remove = !inner.empty() && inner.front() == u'-';
  if (remove) inner.remove_prefix(1);
  HKEY root = nullptr;
  std::u16string path_text;
  if (ParseKeyName(inner, &root, &path_text) != ERROR_SUCCESS)
    return Fail(line, "unknown root key in \"" + ToUtf8(inner) + "\"");
  KeyPath path;
  if (LSTATUS status = SplitKeyPath(path_text, &path); status != ERROR_SUCCESS)
    return Fail(line, "bad key name \"" + ToUtf8(inner) + "\"");
  if (remove && path.empty()) return Fail(line, "a root key cannot be deleted");
  // The limit applies to creation alone, so a script can still delete a key that lies deeper.
  if (!remove && path.size() > kMaxKeyDepth)
    return Fail(line, "the key is " + std::to_string(path.size()) + " levels deep; keys lie at most " +
                          std::to_string(kMaxKeyDepth) + " levels deep");
  // Recorded even if no values follow, so a bare heading creates an empty key. The path is copied
  // here because it is moved into path_ below.
  ops->push_back(COp{remove ? COp::kDeleteKey : COp::kCreateKey, root, path, u"", 0, {}, line});
  // After a deletion heading no key is open, and a value line before the next heading is an error.
  in_key_ = !remove;
  root_ = root;
  path_ = std::move(path);
  return true;
}

// Expects t to begin with the opening quote and starts behind it. *rest is a view into t, which
// lets ParseValue go on with the "=" or check that nothing follows.
bool CParser::ParseQuoted(std::u16string_view t, std::size_t line, std::u16string* out, std::u16string_view* rest) {
  out->clear();
  for (std::size_t i = 1; i < t.size(); ++i) {
    WCHAR c = t[i];
    if (c == u'"') {
      *rest = t.substr(i + 1);
      return true;
    }
    // Taking the escaped character here keeps an escaped quote from ending the token. A backslash
    // before anything else stands for itself, so \n stays two characters.
    if (c == u'\\' && i + 1 < t.size() && (t[i + 1] == u'\\' || t[i + 1] == u'"')) c = t[++i];
    *out += c;
  }
  return Fail(line, "missing closing quote");
}

bool CParser::ParseHexList(std::u16string_view t, std::size_t line, std::vector<BYTE>* out) {
  out->clear();
  t = Trim(t);
  // An empty list is valid and means a value with no data.
  if (t.empty()) return true;
  std::size_t start = 0;
  // The limit includes t.size(), because a comma at the very end leaves start there and the empty
  // token after it still has to be judged.
  while (start <= t.size()) {
    std::size_t comma = t.find(u',', start);
    std::size_t end = comma == std::u16string_view::npos ? t.size() : comma;
    std::u16string_view token = Trim(t.substr(start, end - start));
    if (token.empty()) {
      // "1,02," gives the bytes 01 02, while "," and "1,,2" fail. The exporter ends a wrapped line
      // with a comma, but by now the lines are already joined.
      if (comma == std::u16string_view::npos && !out->empty()) break;  // a trailing comma
      return Fail(line, "empty byte in a hex list");
    }
    DWORD value = 0;
    if (!ParseHexNumber(token, 2, &value)) return Fail(line, "bad hex byte \"" + ToUtf8(token) + "\"");
    out->push_back(static_cast<BYTE>(value));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

bool CParser::ParseValue(std::u16string_view t, std::size_t* index, std::vector<COp>* ops) {
  const std::size_t line = *index + 1;
  if (!in_key_) return Fail(line, "a value line must follow a [key] line");
  std::u16string name;
  std::u16string_view rest;
  // @ leaves the name empty, which stands for the key's default value.
  if (t.front() == u'@') {
    rest = t.substr(1);
  } else if (t.front() == u'"') {
    if (!ParseQuoted(t, line, &name, &rest)) return false;
    if (name.size() > kMaxValueNameLength) return Fail(line, "value name too long");
  } else {
    return Fail(line, "expected a key in [brackets], a \"value name\" or @");
  }
  rest = Trim(rest);
  if (rest.empty() || rest.front() != u'=') return Fail(line, "expected \"=\" after the value name");
  rest = Trim(rest.substr(1));
  COp op{COp::kSetValue, root_, path_, name, 0, {}, line};
  // Only a bare minus deletes the value; "-" in quotes begins with a quote and is stored as a
  // string.
  if (rest == u"-") {
    op.kind = COp::kDeleteValue;
  } else if (!rest.empty() && rest.front() == u'"') {
    std::u16string text;
    std::u16string_view after;
    if (!ParseQuoted(rest, line, &text, &after)) return false;
    if (!Trim(after).empty()) return Fail(line, "unexpected text after the closing quote");
    op.type = REG_SZ;
    // Stored as UTF-16 with the low byte first, plus the terminator that the quoted form leaves
    // out: "A" becomes 41 00 00 00.
    for (WCHAR c : text) op.data.insert(op.data.end(), {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)});
    op.data.insert(op.data.end(), {0, 0});
  } else if (StartsWithNoCase(rest, u"dword:")) {
    DWORD value = 0;
    if (!ParseHexNumber(Trim(rest.substr(6)), 8, &value)) return Fail(line, "bad dword (1 to 8 hex digits expected)");
    op.type = REG_DWORD;
    // Low byte first, whatever the machine's own byte order: dword:1 becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<BYTE>(value >> (8 * i)));
  } else if (StartsWithNoCase(rest, u"hex")) {
    // The byte list may go on over lines that end in "\". Each line is
    // appended where the last one ended, so a long list costs its length.
    std::u16string joined(rest);
    auto trim_end = [](std::u16string& text) {
      while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
    };
    // Spaces after the backslash would hide it from the test below, so they go first, here and
    // after each appended line.
    trim_end(joined);
    while (!joined.empty() && joined.back() == u'\\') {
      joined.pop_back();
      // The error names the line where the value began, not the end of the file.
      if (*index + 1 >= lines_.size()) return Fail(line, "the hex list continues past the end of the file");
      joined += Trim(lines_[++*index]);
      trim_end(joined);
    }
    std::u16string_view spec = joined;
    std::size_t colon = spec.find(u':');
    if (colon == std::u16string_view::npos) return Fail(line, "expected \":\" after hex");
    // What stands between "hex" and the colon: in hex(2):41,00 the colon is at 6 and this is
    // "(2)". Nothing there means REG_BINARY; otherwise the number in brackets is the type in hex,
    // so hex(b) is type 11.
    std::u16string_view kind = spec.substr(3, colon - 3);
    if (kind.empty()) {
      op.type = REG_BINARY;
    } else if (kind.size() >= 3 && kind.front() == u'(' && kind.back() == u')' &&
               ParseHexNumber(kind.substr(1, kind.size() - 2), 8, &op.type)) {
    } else {
      return Fail(line, "bad value type \"hex" + ToUtf8(kind) + "\"");
    }
    if (!ParseHexList(spec.substr(colon + 1), line, &op.data)) return false;
    // REGEDIT4 files hold their strings in the ANSI code page.
    if (regedit4_ && (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
      // Each byte widens to a UTF-16 unit, so the list 41,00 is stored as 41 00 00 00. Other types
      // keep their bytes as written.
      std::u16string wide = FromAnsi(std::string_view(reinterpret_cast<const char*>(op.data.data()), op.data.size()));
      op.data.clear();
      for (WCHAR c : wide) op.data.insert(op.data.end(), {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)});
    }
  } else {
    // Quotes at most 40 characters, so a long line does not flood the message.
    return Fail(line, "unrecognised value data \"" + ToUtf8(rest.substr(0, 40)) + "\"");
  }
  ops->push_back(std::move(op));
  return true;
}

// Where a change lands: hive and path inside it, as a write through the
// root would go (HKCR to HKLM\SOFTWARE\Classes, HKCU to HKU\<SID> ...).
LSTATUS Locate(HKEY root, const KeyPath& path, std::shared_ptr<CHive>* hive, KeyPath* in_hive) {
  KeyPath logical;
  ERoot kind = ERoot::Machine;
  if (root == HKEY_LOCAL_MACHINE) {
    logical = path;
  } else if (root == HKEY_CLASSES_ROOT) {
    // Just the prefix; the path from the script is appended below, so HKCR\.txt lands at
    // SOFTWARE\Classes\.txt.
    logical = {u"SOFTWARE", u"Classes"};
  } else if (root == HKEY_CURRENT_CONFIG) {
    logical = {u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
  } else if (root == HKEY_CURRENT_USER) {
    kind = ERoot::Users;
    logical = {CurrentUserSid()};
  } else if (root == HKEY_USERS) {
    kind = ERoot::Users;
    // HKEY_USERS itself lies in no hive, so a value directly under it is refused. Apply skips the
    // bare heading before it gets here.
    if (path.empty()) return ERROR_ACCESS_DENIED;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  if (root != HKEY_LOCAL_MACHINE) logical.insert(logical.end(), path.begin(), path.end());
  return MapToHive(kind, logical, true, hive, in_hive);
}

std::string Describe(const COp& op) {
  std::string key = ToUtf8(RootKeyName(op.root));
  if (!op.path.empty()) key += "\\" + ToUtf8(JoinKeyPath(op.path));
  return "line " + std::to_string(op.line) + ": " + key;
}

// Works in passes over the whole list: find where each change lands, open the transactions, make
// the changes, commit. A key that cannot be placed therefore stops the import before a transaction
// is opened.
LSTATUS Apply(const std::vector<COp>& ops, std::string* message) {
  struct CPlaced {
    // Points into the caller's list, which must not change while this runs.
    const COp* op;
    std::shared_ptr<CHive> hive;
    KeyPath path;
  };
  std::vector<CPlaced> placed;
  for (const auto& op : ops) {
    // [HKEY_USERS] alone (as a whole-registry export has it) names no hive.
    if (op.root == HKEY_USERS && op.path.empty() && op.kind == COp::kCreateKey) continue;
    CPlaced p{&op, nullptr, {}};
    if (LSTATUS status = Locate(op.root, op.path, &p.hive, &p.path); status != ERROR_SUCCESS) {
      if (message) *message = Describe(op) + ": the key cannot be written (error " + std::to_string(status) + ")";
      return status;
    }
    placed.push_back(std::move(p));
  }
  // One transaction per hive, taken in a fixed order so that two imports
  // never wait for each other in a circle.
  std::map<std::string, CHive*> hives;
  // Changes to the same hive fall on one entry, as the file name is the key, and the map's sorted
  // order gives the fixed order. The raw pointers stay valid because `placed` holds the owning
  // ones.
  for (const auto& p : placed) hives[p.hive->File().string()] = p.hive.get();
  // Declared after `placed`, so on return the transactions end before the hives they refer to are
  // released.
  std::vector<std::unique_ptr<CHiveTransaction>> transactions;
  for (const auto& [file, hive] : hives) {
    transactions.push_back(std::make_unique<CHiveTransaction>(*hive, true));
    if (LSTATUS status = transactions.back()->Status(); status != ERROR_SUCCESS) {
      if (message) *message = "cannot write the registry file " + file;
      return status;
    }
  }
  // Changes are made in script order, so [-key] followed by [key] empties a key and builds it up
  // again.
  for (const auto& p : placed) {
    const COp& op = *p.op;
    KeyId id = 0;
    bool created = false;
    LSTATUS status = ERROR_SUCCESS;
    // Each change is allowed as the key's security allows it through the API
    // (a key this import made is its maker's to fill).
    switch (op.kind) {
      case COp::kDeleteKey:
        // Looks the key up without creating it, unlike the cases for creating a key and setting a
        // value.
        status = WalkPath(*p.hive, p.path, false, u"", &id, nullptr);
        if (status == ERROR_FILE_NOT_FOUND)
          status = ERROR_SUCCESS;  // nothing to delete
        else if (status == ERROR_SUCCESS && (status = CheckHiveKeyAccess(*p.hive, id, DELETE)) == ERROR_SUCCESS)
          status = p.hive->DeleteTree(id);
        break;
      case COp::kCreateKey:
        status = WalkPath(*p.hive, p.path, true, u"", &id, nullptr);
        break;
      case COp::kSetValue:
        status = WalkPath(*p.hive, p.path, true, u"", &id, &created);
        if (status == ERROR_SUCCESS && !created) status = CheckHiveKeyAccess(*p.hive, id, KEY_SET_VALUE);
        if (status == ERROR_SUCCESS) status = p.hive->SetValue(id, op.name, op.type, op.data.data(), op.data.size());
        break;
      case COp::kDeleteValue:
        status = WalkPath(*p.hive, p.path, false, u"", &id, nullptr);
        if (status == ERROR_SUCCESS) status = CheckHiveKeyAccess(*p.hive, id, KEY_SET_VALUE);
        if (status == ERROR_SUCCESS) status = p.hive->DeleteValue(id, op.name);
        // A missing key or value is already the wanted result, so deleting it is no error.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
    }
    if (status != ERROR_SUCCESS) {
      if (message) *message = Describe(op) + ": cannot apply this line (error " + std::to_string(status) + ")";
      return status;  // every transaction rolls back
    }
  }
  // Reached only after the changes in all hives have succeeded.
  for (auto& t : transactions)
    if (LSTATUS status = t->Commit(); status != ERROR_SUCCESS) {
      if (message) *message = "cannot commit the import (error " + std::to_string(status) + ")";
      return status;
    }
  return ERROR_SUCCESS;
}

}  // namespace

// The whole script is parsed before anything is applied, so a syntax error in the last line leaves
// the registry as it was. Parse errors return kRegFileInvalid; Apply's own status passes through.
// message may be null.
LSTATUS ImportRegData(std::string_view bytes, std::string* message) {
  try {
    CParser parser(Decode(bytes));
    std::vector<COp> ops;
    if (!parser.Parse(&ops)) {
      if (message) *message = parser.Error();
      return kRegFileInvalid;
    }
    return Apply(ops, message);
  } catch (const std::bad_alloc&) {
    if (message) *message = "out of memory";
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS ImportRegFile(const std::filesystem::path& file, std::string* message) {
  std::error_code ec;
  // Tested separately so that a missing file is told apart from one that exists but cannot be
  // opened.
  if (!std::filesystem::exists(file, ec)) {
    if (message) *message = "cannot open " + file.string() + ": no such file";
    return ERROR_FILE_NOT_FOUND;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (message) *message = "cannot open " + file.string();
    return ERROR_ACCESS_DENIED;
  }
  std::string bytes;
  // The last read is usually short and counts as failed, so the loop also looks at gcount to keep
  // its bytes: a file of 100000 bytes arrives as 65536 and then 34464.
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  // Reaching the end of the file does not set this bit; a real read error does.
  if (in.bad()) {
    if (message) *message = "cannot read " + file.string();
    return ERROR_READ_FAULT;
  }
  LSTATUS status = ImportRegData(bytes, message);
  if (status != ERROR_SUCCESS && message) *message = file.filename().string() + ": " + *message;
  return status;
}

}  // namespace win::registry
