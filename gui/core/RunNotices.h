// CRunNotices: which of a tool's run notices (start, progress, end) still
// concern the program. The notices arrive queued, after the calls that
// caused them have returned, so a run the user stopped goes on being heard
// for a while: its start and progress would mark the area busy again after
// the views were told it stopped. Every run a tool accepted ends with an
// end notice (stopped or completed), and one tool's notices arrive in the
// order they were sent, so a stopped run's notices are exactly those up to
// and including the next end notice; with several stopped runs, up to as
// many end notices.
#pragma once

class CRunNotices {
 public:
  // The tool accepted a start from this program: its notices will follow.
  void Started() { m_following = true; }
  // The tool took the user's stop of the run followed here: that run has
  // ended for the views and its remaining notices are left out.
  void Stopped();

  // A start notice: false while it belongs to a stopped run. A run started
  // elsewhere (a schedule) is followed from its start notice on.
  bool AdmitStart();
  // A progress notice: false while it belongs to a stopped run.
  bool AdmitProgress() const { return m_stoppedRuns == 0; }
  // An end notice: false when it ends a stopped run.
  bool AdmitEnd();

 private:
  bool m_following = false;
  int m_stoppedRuns = 0;  // stopped runs whose end notice is still to come
};
