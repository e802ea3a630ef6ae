// CFileLiteInterface: the list of registered file extensions, loaded once in
// the background by CLoadExtInfo; the space explorer's map and folder tree
// ask it before they offer to open a file. The free-space area's controller
// holds the program's one (GetFileLiteInterface()).
#pragma once

#include <QObject>
#include <QThread>
#include <string>
#include <vector>

class CLoadExtInfo : public QThread {
 public:
  CLoadExtInfo(std::vector<std::u16string>* list, QObject* parent) : QThread(parent), m_list(list) {}

 protected:
  void run() override;

 private:
  std::vector<std::u16string>* m_list;
};

class CFileLiteInterface : public QObject {
 public:
  explicit CFileLiteInterface(QObject* parent = nullptr);
  // The loader must not outlive the list it fills.
  ~CFileLiteInterface() override;

  // Starts the loader the first time; later calls do nothing.
  void StartLoading();
  // Whether the suffix (the text after a file name's last dot) is a
  // registered extension, letter case ignored; false while loading.
  bool IsKnownExtension(const std::u16string& suffix) const;
  // Waits for the loader to end (true when it has).
  bool WaitLoaded(unsigned long milliseconds) { return m_loader->wait(milliseconds); }

 private:
  CLoadExtInfo* m_loader;
  std::vector<std::u16string> m_extensions;
  bool m_started = false;
};
