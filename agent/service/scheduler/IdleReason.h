// Why an idle-time trigger found the computer busy: the codes its watchers
// report and the optimisation's stop logs name.
#pragma once

enum IdleReason : int {
  IdleReason_None = 0,
  IdleReason_WatchedProcess = 1,
  IdleReason_KernelTime = 2,
  IdleReason_UserTime = 3,
  IdleReason_DiskTransfer = 4,
  IdleReason_UserActivity = 5,
};
