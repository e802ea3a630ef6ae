// AgentSettingsRecord: the agent's settings as the REG_BINARY value
// "Security" under HKLM "Software\Ostrel\Calvorix\2.0" holds them: five
// 32-bit fields, then four texts, each a 32-bit byte count and that many
// bytes of UTF-16 with its terminating zero (0 alone for a missing text).
// The engine reads it before a run when the computer is on battery; the
// agent and the policy import read and write the same value.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "win/core.h"
#include "win/unknwn.h"

class AgentSettingsRecord {
 public:
  AgentSettingsRecord() { SetDefaults(); }

  // Fields 1 to 5 to 1, 1, 0, 3, 0; the three e-mail texts empty. The
  // reserved text keeps what it holds.
  void SetDefaults();
  // Reads the registry value under the record's lock: S_OK; S_FALSE with
  // the defaults when the value is missing; the open error as an HRESULT.
  HRESULT Load();
  // Reads the stored form. Shorter data keeps the defaults of the fields
  // it lacks; a text that is not all there becomes empty.
  HRESULT ReadFrom(IStream* stream);

  std::uint32_t GetNonAdminUsersFlag() const;
  std::uint32_t GetSchedulesFlag() const;
  std::uint32_t GetPowerManagementFlag() const;
  std::uint32_t GetEmailNotificationsFlag() const;
  std::u16string GetSmtpServer() const;
  std::u16string GetEmailFrom() const;
  std::u16string GetEmailTo() const;
  void SetPowerManagementFlag(std::uint32_t value);
  void SetNonAdminUsersFlag(std::uint32_t value);
  void SetSchedulesFlag(std::uint32_t value);
  void SetEmailNotificationsFlag(std::uint32_t value);
  void SetSmtpServer(const std::u16string& value);
  void SetEmailFrom(const std::u16string& value);
  void SetEmailTo(const std::u16string& value);
  // The fourth text: the registry cleaner's rollback file path, which the
  // cleaner replaces alone.
  std::u16string GetRollbackPath() const;
  void SetRollbackPath(const std::u16string& path);
  // The stored form ReadFrom reads, taken under the record's lock.
  std::vector<BYTE> Serialize() const;

 private:
  void SetDefaultsLocked();
  // A copy of a field, taken under the record's lock.
  template <typename T>
  T Locked(const T& field) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return field;
  }
  template <typename T>
  void SetLocked(T& field, const T& value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    field = value;
  }

  mutable std::recursive_mutex m_lock;
  std::uint32_t m_reserved = 1;
  std::uint32_t m_nonAdminUsersFlag = 1;
  std::uint32_t m_schedulesFlag = 0;
  std::uint32_t m_powerManagementFlag = 3;
  std::uint32_t m_emailNotificationsFlag = 0;
  std::u16string m_smtpServer;
  std::u16string m_emailFrom;
  std::u16string m_emailTo;
  std::u16string m_reservedText;
};

// Writes the record as the value "Security" of the product key; the
// HRESULT of the first failing step, else S_OK.
HRESULT SaveAgentSettingsRecord(const AgentSettingsRecord& record);

// Bit value 1 of PowerManagementFlag: a run stops when the power line goes.
inline constexpr std::uint32_t kPowerStopOnBattery = 1;
// Bit value 2 of PowerManagementFlag: no run starts on battery.
inline constexpr std::uint32_t kPowerNoStartOnBattery = 2;

// The power line is on (the system reports AC online).
bool IsOnAcPower();
// The power check before a run: S_OK on AC power, or on battery unless the
// agent's settings forbid it; then HRESULT_FROM_WIN32(ERROR_NOT_READY).
HRESULT CheckAcPower();
