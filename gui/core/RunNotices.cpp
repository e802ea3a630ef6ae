// Which run notices concern the program (see RunNotices.h).
#include "gui/core/RunNotices.h"

void CRunNotices::Stopped() {
  // A stop with no run followed (nothing started, or its end already
  // heard) leaves no notice to wait for.
  if (!m_following) return;
  m_following = false;
  ++m_stoppedRuns;
}

bool CRunNotices::AdmitStart() {
  if (m_stoppedRuns > 0) return false;
  m_following = true;
  return true;
}

bool CRunNotices::AdmitEnd() {
  if (m_stoppedRuns > 0) {
    --m_stoppedRuns;
    return false;
  }
  m_following = false;
  return true;
}
