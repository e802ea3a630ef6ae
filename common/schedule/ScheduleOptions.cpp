// Task sets in schedule definition texts (see ScheduleOptions.h).
#include "common/schedule/ScheduleOptions.h"

#include "common/schedule/FormFields.h"
#include "win/strings.h"

// Converts the task records of a schedule to definition text and back. The writers store every on
// flag but the details of a task only while it is on, and the readers demand exactly those keys,
// stopping at the first failure through this macro. Each derived kind lets its parent handle the
// whole text first and then appends or looks up its own fields. Keys unknown to a reader are
// ignored, which is what lets a parent read the longer text of a derived kind.
#define RETURN_IF_FAILED(expression)  \
  do {                                \
    const HRESULT hr_ = (expression); \
    if (FAILED(hr_)) return hr_;      \
  } while (false)

namespace {

struct MethodWord {
  DWORD bit;
  const char16_t* word;
};
// Written in this order. Stratify is written "sp", the word the runs have
// always read; "st" is read as well.
constexpr MethodWord kMethodWords[] = {
    {ScheduleMethod_Analyze, u"analyze"},
    {ScheduleMethod_Offline, u"offline"},
    {ScheduleMethod_Defrag, u"defrag"},
    {ScheduleMethod_Stratify, u"sp"},
    {ScheduleMethod_ConsolidateFreeSpace, u"cfs"},
};
// Kept out of the table because the writer loops over the table too and would otherwise write two
// words for the one bit.
constexpr MethodWord kStratifyOtherWord{ScheduleMethod_Stratify, u"st"};

std::u16string Decimal(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}
// Option masks are written unsigned: all 32 bits set is 4294967295.
std::u16string Mask(DWORD value) { return Decimal(static_cast<std::int64_t>(value)); }

// Reads a required number: its leading decimal integer, 0 without digits.
HRESULT ReadNumber(const FormFields& form, const char16_t* key, std::int32_t& value) {
  const std::u16string* text = form.Find(key);
  // An absent key is an error, while a bare key is found with an empty value and reads as 0.
  if (!text) return E_INVALIDARG;
  value = _wtoi(text->c_str());
  return S_OK;
}

// Reads a required mask: the leading decimal integer taken modulo 2^32, so
// that a mask written unsigned ("4294967295") and one written signed by
// older writers ("-1") both come back with every bit.
HRESULT ReadMask(const FormFields& form, const char16_t* key, DWORD& value) {
  const std::u16string* text = form.Find(key);
  if (!text) return E_INVALIDARG;
  // Reading 64 bits wide keeps 4294967295 from overflowing; the narrowing cast then keeps the low
  // 32 bits, so "-1" becomes 0xFFFFFFFF as well.
  value = static_cast<DWORD>(static_cast<std::uint64_t>(_wtoi64(text->c_str())));
  return S_OK;
}

HRESULT ReadVolumes(const FormFields& form, const char16_t* key, CVolumeSelection& volumes) {
  const std::u16string* text = form.Find(key);
  if (!text) return E_INVALIDARG;
  return volumes.Parse(*text);
}

// Every odmethod field adds the bits of each method word it contains.
HRESULT ReadMethod(const FormFields& form, DWORD& method) {
  method = 0;
  // The writer adds one field per method, but words sharing a field count too, as this is a
  // case-sensitive substring search: "analyze,defrag" gives 1 | 4 = 5.
  auto [first, last] = form.fields.equal_range(u"odmethod");
  for (auto field = first; field != last; ++field) {
    for (const MethodWord& word : kMethodWords)
      if (field->second.find(word.word) != std::u16string::npos) method |= word.bit;
    if (field->second.find(kStratifyOtherWord.word) != std::u16string::npos) method |= kStratifyOtherWord.bit;
  }
  return method == 0 ? E_INVALIDARG : S_OK;
}

void AddVolumes(FormFields& form, const char16_t* key, const CVolumeSelection& volumes) {
  // The text is added unescaped; Encode later turns the ";" between names into "%3b", and Decode
  // restores it before the list is cut.
  std::u16string text;
  volumes.ToText(text);
  form.Add(key, text);
}

}  // namespace

HRESULT CNqScheduleBase::ToDataText(std::u16string& text) const {
  FormFields form;
  form.Add(u"rcon", Decimal(regCleaner.on));
  // The options of a task that is off are not written, so reading the text back gives that task
  // its default options.
  if (regCleaner.on) form.Add(u"rcoptions", Mask(regCleaner.options));
  form.Add(u"fson", Decimal(freeSpace.on));
  if (freeSpace.on) {
    AddVolumes(form, u"fsvolumes", freeSpace.volumes);
    form.Add(u"fsoptions", Mask(freeSpace.options));
  }
  form.Add(u"eton", Decimal(eraseTraces.on));
  if (eraseTraces.on) {
    form.Add(u"etbrowsers", Mask(eraseTraces.browsers));
    form.Add(u"etoptions", Mask(eraseTraces.options));
  }
  form.Add(u"odon", Decimal(optimize.on));
  if (optimize.on) {
    AddVolumes(form, u"odvolumes", optimize.volumes);
    // Method 5 becomes two fields, "odmethod=analyze&odmethod=defrag"; equal keys keep this order
    // in the multimap.
    for (const MethodWord& word : kMethodWords)
      if (optimize.method & word.bit) form.Add(u"odmethod", word.word);
  }
  form.Encode(text);
  return S_OK;
}

HRESULT CNqScheduleBase::FromDataText(const std::u16string& text) {
  // The resets come first because the reads below skip the details of a task that is off, which
  // would otherwise keep values from an earlier text.
  regCleaner = CRegCleanerTask();
  freeSpace = CFreeSpaceTask();
  eraseTraces = CEraseTracesTask();
  optimize = COptimizeTask();

  FormFields form;
  form.Decode(text);
  RETURN_IF_FAILED(ReadNumber(form, u"rcon", regCleaner.on));
  // The do/while form of the macro makes it a single statement, so it can be the body of an if
  // without braces.
  if (regCleaner.on) RETURN_IF_FAILED(ReadMask(form, u"rcoptions", regCleaner.options));
  RETURN_IF_FAILED(ReadNumber(form, u"fson", freeSpace.on));
  if (freeSpace.on) {
    RETURN_IF_FAILED(ReadVolumes(form, u"fsvolumes", freeSpace.volumes));
    RETURN_IF_FAILED(ReadMask(form, u"fsoptions", freeSpace.options));
  }
  RETURN_IF_FAILED(ReadNumber(form, u"eton", eraseTraces.on));
  if (eraseTraces.on) {
    RETURN_IF_FAILED(ReadMask(form, u"etbrowsers", eraseTraces.browsers));
    RETURN_IF_FAILED(ReadMask(form, u"etoptions", eraseTraces.options));
  }
  RETURN_IF_FAILED(ReadNumber(form, u"odon", optimize.on));
  if (optimize.on) {
    RETURN_IF_FAILED(ReadVolumes(form, u"odvolumes", optimize.volumes));
    RETURN_IF_FAILED(ReadMethod(form, optimize.method));
  }
  return S_OK;
}

HRESULT CNqScreenSaverScheduleBase::ToDataText(std::u16string& text) const {
  // The base call replaces the whole text, so it has to come before anything is appended.
  CNqScheduleBase::ToDataText(text);
  text += u"&interval=" + Decimal(interval);
  return S_OK;
}

HRESULT CNqScreenSaverScheduleBase::FromDataText(const std::u16string& text) {
  // This reader is not virtual: called through a base reference, it reads the four tasks only. If
  // the interval is missing, the tasks have already been replaced.
  RETURN_IF_FAILED(CNqScheduleBase::FromDataText(text));
  FormFields form;
  form.Decode(text);
  return ReadNumber(form, u"interval", interval);
}

HRESULT CNqFullAutoScheduleBase::ToDataText(std::u16string& text) const {
  text.clear();
  // Each name is escaped as the decoder unescapes it, so "&", "=", "%" and
  // "+" in a name come back as they were; the ";" between names stays bare.
  std::u16string names, escaped;
  for (std::size_t i = 0; i < processNames.size(); ++i) {
    const std::u16string& name = processNames[i];
    if (name.empty() || name.find_first_of(u";,") != std::u16string::npos) return E_INVALIDARG;
    if (i) names.push_back(u';');
    FormFields::EscapeText(name, escaped);
    names += escaped;
  }
  // Reached only when every name has passed, so a refused name leaves the text empty.
  CNqScreenSaverScheduleBase::ToDataText(text);
  text += u"&timeout=" + Decimal(timeout);
  // The names are escaped already and bypass Encode: "a&b" and "c" give "a%26b;c". An empty list
  // writes no field at all, because the reader takes an absent key as no programs but rejects a
  // key without names.
  if (!names.empty()) text += u"&processes=" + names;
  return S_OK;
}

HRESULT CNqFullAutoScheduleBase::FromDataText(const std::u16string& text) {
  RETURN_IF_FAILED(CNqScreenSaverScheduleBase::FromDataText(text));
  FormFields form;
  form.Decode(text);
  RETURN_IF_FAILED(ReadNumber(form, u"timeout", timeout));
  // This also rejects a timeout without digits, which reads as 0. The member has been overwritten
  // by then.
  if (timeout == 0) return E_INVALIDARG;
  const std::u16string* names = form.Find(u"processes");
  if (!names) {
    processNames.clear();
    return S_OK;
  }
  std::vector<std::u16string> items = SplitText(*names, u";,");
  if (items.empty()) return E_INVALIDARG;
  // Assigned only after the list proved non-empty, so a rejected list leaves the earlier names in
  // place.
  processNames = std::move(items);
  return S_OK;
}
