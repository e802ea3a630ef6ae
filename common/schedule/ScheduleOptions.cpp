// Task options in schedule definition texts (see ScheduleOptions.h).
#include "ScheduleOptions.h"

#include "FormFields.h"
#include "win/strings.h"

#define RETURN_IF_FAILED(expression) \
  do {                               \
    const HRESULT hr_ = (expression); \
    if (FAILED(hr_)) return hr_;     \
  } while (false)

namespace {

struct MethodWord {
  DWORD bit;
  const char16_t* word;
};
constexpr MethodWord kMethodWords[] = {
    {ScheduleMethod_Analyze, u"analyze"},
    {ScheduleMethod_Offline, u"offline"},
    {ScheduleMethod_Defrag, u"defrag"},
    {ScheduleMethod_Stratify, u"sp"},
    {ScheduleMethod_ConsolidateFreeSpace, u"cfs"},
};

std::u16string Decimal(std::int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Reads a required number: its leading decimal integer, 0 without digits.
HRESULT ReadNumber(const FormFields& form, const char16_t* key, std::int32_t& value) {
  const std::u16string* text = form.Find(key);
  if (!text) return E_INVALIDARG;
  value = _wtoi(text->c_str());
  return S_OK;
}

HRESULT ReadDrives(const FormFields& form, const char16_t* key, DriveSelection& drives) {
  const std::u16string* text = form.Find(key);
  if (!text) return E_INVALIDARG;
  return drives.Parse(*text);
}

// Every odmethod field adds the bits of each method word it contains.
HRESULT ReadOdMethod(const FormFields& form, DWORD& odmethod) {
  odmethod = 0;
  auto [first, last] = form.fields.equal_range(u"odmethod");
  for (auto field = first; field != last; ++field)
    for (const MethodWord& method : kMethodWords)
      if (field->second.find(method.word) != std::u16string::npos) odmethod |= method.bit;
  return odmethod == 0 ? E_INVALIDARG : S_OK;
}

}  // namespace

HRESULT CNqScheduleBase::ToDataText(std::u16string& text) const {
  FormFields form;
  form.Add(u"rcon", Decimal(rcon));
  if (rcon) form.Add(u"rcoptions", Decimal(rcoptions));
  form.Add(u"fson", Decimal(fson));
  if (fson) {
    std::u16string drives;
    fsvolumes.ToString(drives);
    form.Add(u"fsvolumes", drives);
    form.Add(u"fsoptions", Decimal(fsoptions));
  }
  form.Add(u"eton", Decimal(eton));
  if (eton) {
    form.Add(u"etbrowsers", Decimal(etbrowsers));
    form.Add(u"etoptions", Decimal(etoptions));
  }
  form.Add(u"odon", Decimal(odon));
  if (odon) {
    std::u16string drives;
    odvolumes.ToString(drives);
    form.Add(u"odvolumes", drives);
    for (const MethodWord& method : kMethodWords)
      if (odmethod & method.bit) form.Add(u"odmethod", method.word);
  }
  form.Encode(text);
  return S_OK;
}

HRESULT CNqScheduleBase::FromDataText(const std::u16string& text) {
  rcon = rcoptions = fson = eton = etbrowsers = etoptions = odon = 0;
  fsvolumes = DriveSelection();
  odvolumes = DriveSelection();
  fsoptions = 3;
  odmethod = ScheduleMethod_Analyze;

  FormFields form;
  form.Decode(text);
  RETURN_IF_FAILED(ReadNumber(form, u"rcon", rcon));
  if (rcon) RETURN_IF_FAILED(ReadNumber(form, u"rcoptions", rcoptions));
  RETURN_IF_FAILED(ReadNumber(form, u"fson", fson));
  if (fson) {
    RETURN_IF_FAILED(ReadDrives(form, u"fsvolumes", fsvolumes));
    RETURN_IF_FAILED(ReadNumber(form, u"fsoptions", fsoptions));
  }
  RETURN_IF_FAILED(ReadNumber(form, u"eton", eton));
  if (eton) {
    RETURN_IF_FAILED(ReadNumber(form, u"etbrowsers", etbrowsers));
    RETURN_IF_FAILED(ReadNumber(form, u"etoptions", etoptions));
  }
  RETURN_IF_FAILED(ReadNumber(form, u"odon", odon));
  if (odon) {
    RETURN_IF_FAILED(ReadDrives(form, u"odvolumes", odvolumes));
    RETURN_IF_FAILED(ReadOdMethod(form, odmethod));
  }
  return S_OK;
}

HRESULT CNqScreenSaverScheduleBase::ToDataText(std::u16string& text) const {
  CNqScheduleBase::ToDataText(text);
  text += u"&interval=" + Decimal(interval);
  return S_OK;
}

HRESULT CNqScreenSaverScheduleBase::FromDataText(const std::u16string& text) {
  RETURN_IF_FAILED(CNqScheduleBase::FromDataText(text));
  FormFields form;
  form.Decode(text);
  return ReadNumber(form, u"interval", interval);
}

HRESULT CNqFullAutoScheduleBase::ToDataText(std::u16string& text) const {
  CNqScreenSaverScheduleBase::ToDataText(text);
  text += u"&timeout=" + Decimal(timeout);
  if (!processes.empty()) {
    text += u"&processes=";
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (i) text.push_back(u';');
      text += processes[i];
    }
  }
  return S_OK;
}

HRESULT CNqFullAutoScheduleBase::FromDataText(const std::u16string& text) {
  RETURN_IF_FAILED(CNqScreenSaverScheduleBase::FromDataText(text));
  FormFields form;
  form.Decode(text);
  RETURN_IF_FAILED(ReadNumber(form, u"timeout", timeout));
  if (timeout == 0) return E_INVALIDARG;
  const std::u16string* names = form.Find(u"processes");
  if (!names) {
    processes.clear();
    return S_OK;
  }
  std::vector<std::u16string> items = SplitText(*names, u";,");
  if (items.empty()) return E_INVALIDARG;
  processes = std::move(items);
  return S_OK;
}
