// The small records the drive manager keeps: the volume's properties
// captured when a boot-time pass is started on it, one per running
// operation, and the start parameter handed to an operation's worker
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"
#include "win/unknwn.h"

struct OfflineDriveSnapshot {
  std::u16string volumeGuid;
  std::u16string label;
  std::u16string mountPoint;
  std::u16string fileSystem;
  std::int32_t driveType = 1;
  std::uint32_t serialNumber = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t totalClusters = 0;
  std::uint64_t freeClusters = 0;
  std::uint64_t usedClusters = 0;
};

struct RunningOperation {
  static constexpr DWORD kNoCookie = 0xFFFFFFFF;
  std::u16string volume;                 // the drive's VolumeGuid, the key of every lookup
  DWORD operationCookie = kNoCookie;     // the operation in the global interface table
  DWORD driveCookie = kNoCookie;         // the run's drive object in the same table
  DWORD driveManagerCookie = kNoCookie;  // the marshalled drive manager
  HANDLE thread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  int operationCode = 0;  // EDriveOperation
  int priority = 0;       // EOperationPriority
};

// Owns the stream that carries the marshalled drive manager to the thread.
class ThreadStartParameter {
 public:
  ThreadStartParameter(DWORD operation_cookie, IStream* drive_manager_stream)
      : m_operationCookie(operation_cookie), m_driveManagerStream(drive_manager_stream) {}
  ~ThreadStartParameter() {
    if (m_driveManagerStream) m_driveManagerStream->Release();
  }
  ThreadStartParameter(const ThreadStartParameter&) = delete;
  ThreadStartParameter& operator=(const ThreadStartParameter&) = delete;

  DWORD OperationCookie() const { return m_operationCookie; }
  // The stream, handed over: the caller releases it.
  IStream* TakeDriveManagerStream() {
    IStream* stream = m_driveManagerStream;
    m_driveManagerStream = nullptr;
    return stream;
  }

 private:
  DWORD m_operationCookie;
  IStream* m_driveManagerStream;
};
