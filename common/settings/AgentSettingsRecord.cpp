// The agent settings record and the power check (see AgentSettingsRecord.h).
#include "common/settings/AgentSettingsRecord.h"

#include <vector>

#include "common/bytes/ByteWriter.h"
#include "common/bytes/StreamFields.h"
#include "common/settings/ProductKey.h"
#include "common/settings/RegistryStream.h"
#include "win/errors.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

// Longest text the record takes; the four texts are server and address
// names, and a count beyond this is damage, not data.
constexpr std::uint32_t kMaxTextBytes = 65536;

void StepBack(IStream* stream, LONGLONG bytes) {
  LARGE_INTEGER move{};
  move.QuadPart = -bytes;
  stream->Seek(move, STREAM_SEEK_CUR, nullptr);
}

// One counted text; empty when its bytes are not all there, and then the
// stream steps back to its count.
std::u16string ReadText(IStream* stream) {
  std::uint32_t count = 0;
  // A count of 0 is a text stored as missing; the stream stays behind it, ready for the next text.
  if (ReadStreamU32(stream, count) != S_OK || count == 0) return std::u16string();
  std::u16string text;
  if (count <= kMaxTextBytes && ReadStreamTextBytes(stream, count, text) == S_OK) return text;
  // After a count over kMaxTextBytes, say 70000, the next ReadText meets the same count again, so
  // the texts that follow come out empty as well.
  StepBack(stream, kStreamU32Size);
  return std::u16string();
}

}  // namespace

void AgentSettingsRecord::SetDefaults() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  SetDefaultsLocked();
}

void AgentSettingsRecord::SetDefaultsLocked() {
  m_reserved = 1;
  m_nonAdminUsersFlag = 1;
  m_schedulesFlag = 0;
  // 3 is both bits, kPowerStopOnBattery (1) and kPowerNoStartOnBattery (2), so by default
  // CheckAcPower refuses a start without AC power.
  m_powerManagementFlag = 3;
  m_emailNotificationsFlag = 0;
  m_smtpServer.clear();
  m_emailFrom.clear();
  m_emailTo.clear();
}

// Nothing is reset beforehand: a key that cannot be opened leaves the record as it was, and a
// value that ends within the first four fields leaves earlier contents in what it lacks.
HRESULT AgentSettingsRecord::Load() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE)) return HRESULT_FROM_WIN32(status);
  IStream* stream = nullptr;
  // A value that exists but cannot be read ends here too, with the defaults and S_FALSE like a
  // missing one.
  if (ReadRegistryValueAsStream(key.Get(), u"Security", &stream) != 0 || !stream) {
    SetDefaultsLocked();
    return S_FALSE;
  }
  // ReadFrom takes m_lock again on this thread, which works only because the mutex is recursive.
  HRESULT hr = ReadFrom(stream);
  stream->Release();
  return hr;
}

HRESULT AgentSettingsRecord::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (std::uint32_t* field : {&m_reserved, &m_nonAdminUsersFlag, &m_schedulesFlag, &m_powerManagementFlag}) {
    std::uint32_t value = 0;
    const HRESULT hr = ReadStreamU32(stream, value, S_FALSE);
    if (FAILED(hr)) return hr;
    // A field cut short keeps what it held, as do the fields after it.
    if (hr == S_FALSE) return S_OK;
    *field = value;
  }
  // From here on missing data no longer keeps old contents: this field falls to 0 and the texts to
  // empty. A value of exactly 16 bytes fills the first four fields and clears the rest.
  if (ReadStreamU32(stream, m_emailNotificationsFlag) != S_OK) m_emailNotificationsFlag = 0;
  m_smtpServer = ReadText(stream);
  m_emailFrom = ReadText(stream);
  m_emailTo = ReadText(stream);
  m_reservedText = ReadText(stream);
  return S_OK;
}

// Each getter locks for its own copy only, so another thread may change the record between two
// calls; Serialize takes everything under one lock.
std::uint32_t AgentSettingsRecord::GetNonAdminUsersFlag() const { return Locked(m_nonAdminUsersFlag); }
std::uint32_t AgentSettingsRecord::GetSchedulesFlag() const { return Locked(m_schedulesFlag); }
std::uint32_t AgentSettingsRecord::GetPowerManagementFlag() const { return Locked(m_powerManagementFlag); }
std::uint32_t AgentSettingsRecord::GetEmailNotificationsFlag() const { return Locked(m_emailNotificationsFlag); }
std::u16string AgentSettingsRecord::GetSmtpServer() const { return Locked(m_smtpServer); }
std::u16string AgentSettingsRecord::GetEmailFrom() const { return Locked(m_emailFrom); }
std::u16string AgentSettingsRecord::GetEmailTo() const { return Locked(m_emailTo); }

void AgentSettingsRecord::SetPowerManagementFlag(std::uint32_t value) { SetLocked(m_powerManagementFlag, value); }
void AgentSettingsRecord::SetNonAdminUsersFlag(std::uint32_t value) { SetLocked(m_nonAdminUsersFlag, value); }
void AgentSettingsRecord::SetSchedulesFlag(std::uint32_t value) { SetLocked(m_schedulesFlag, value); }
void AgentSettingsRecord::SetEmailNotificationsFlag(std::uint32_t value) { SetLocked(m_emailNotificationsFlag, value); }
void AgentSettingsRecord::SetSmtpServer(const std::u16string& value) { SetLocked(m_smtpServer, value); }
void AgentSettingsRecord::SetEmailFrom(const std::u16string& value) { SetLocked(m_emailFrom, value); }
void AgentSettingsRecord::SetEmailTo(const std::u16string& value) { SetLocked(m_emailTo, value); }
std::u16string AgentSettingsRecord::GetRollbackPath() const { return Locked(m_reservedText); }
void AgentSettingsRecord::SetRollbackPath(const std::u16string& path) { SetLocked(m_reservedText, path); }

// The order must match ReadFrom, since the bytes carry no names. With all four texts empty the
// result is 36 bytes: five fields and four zero counts of 4 bytes each.
std::vector<BYTE> AgentSettingsRecord::Serialize() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<BYTE> bytes;
  CByteWriter writer(bytes);
  for (std::uint32_t field :
       {m_reserved, m_nonAdminUsersFlag, m_schedulesFlag, m_powerManagementFlag, m_emailNotificationsFlag})
    writer.U32(field);
  for (const std::u16string* text : {&m_smtpServer, &m_emailFrom, &m_emailTo, &m_reservedText}) {
    // An empty text is stored as a missing one: a count of 0.
    if (text->empty()) {
      writer.U32(0);
      continue;
    }
    // Counted in bytes and with the terminating zero: "ab" gives (2 + 1) * 2 = 6.
    writer.U32(static_cast<std::uint32_t>((text->size() + 1) * sizeof(char16_t)));
    writer.Units(*text);
    writer.U16(0);
  }
  return bytes;
}

// Replaces the whole value, so to change one setting a caller must Load the record first, or the
// other settings are overwritten with whatever it holds.
HRESULT SaveAgentSettingsRecord(const AgentSettingsRecord& record) {
  const std::vector<BYTE> bytes = record.Serialize();
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE)) return HRESULT_FROM_WIN32(status);
  if (LSTATUS status =
          RegSetValueExW(key.Get(), u"Security", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())))
    return HRESULT_FROM_WIN32(status);
  return S_OK;
}

// False also when the status call fails or the line state is unknown; CheckAcPower then lets the
// settings decide.
bool IsOnAcPower() {
  SYSTEM_POWER_STATUS power{};
  return GetSystemPowerStatus(&power) && power.ACLineStatus == AC_LINE_ONLINE;
}

HRESULT CheckAcPower() {
  if (IsOnAcPower()) return S_OK;
  AgentSettingsRecord record;
  record.Load();  // a record that cannot be read leaves the defaults
  // Only this bit counts here: a flag of 3 gives 3 & 2 = 2 and refuses the start, a flag of 1
  // gives 0 and allows it.
  if (record.GetPowerManagementFlag() & kPowerNoStartOnBattery) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  return S_OK;
}
