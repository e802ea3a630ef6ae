// IUpdateFrontEnd: what one update run shows and asks, and how it lets its
// window breathe. The update run (CUpdateRun) is one protocol; each update
// program supplies the front end that fits its windows.
#pragma once

#include <string>

class IUpdateFrontEnd {
 public:
  virtual ~IUpdateFrontEnd() = default;

  // A run that shows itself begins: the window, with the software's name.
  virtual void Begin(const std::u16string& software_name) = 0;
  virtual void Status(const std::u16string& text) = 0;
  // A failure's text (translated); the run ends after it.
  virtual void Failure(const std::u16string& text) = 0;
  // The installed version is the latest (translated text).
  virtual void NothingNew(const std::u16string& text) = 0;
  // The offer; waits for the user's answer. True: install.
  virtual bool Offer(const std::u16string& text) = 0;
  // The package's transfer has opened; its progress in percent after
  // each block when its size is known.
  virtual void TransferOpened() = 0;
  virtual void Progress(int percent) = 0;
  // Asked after every block: true when the transfer is to stop now.
  virtual bool CancelRequested() = 0;
  // The package is downloaded: the window's work is done.
  virtual void TransferDone() = 0;
  // Lets the window handle what is pending.
  virtual void Pump() = 0;
  // Before the listed processes are ended.
  virtual void BeforeEndingProcesses() {}
};
