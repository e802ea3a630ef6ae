// Duplicate files and the shredder's file list.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

bool CApp::StartDuplicatesScan() { return false; }

bool CApp::ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid,
                          const std::list<std::u16string>& avoid_with_subfolders) {
  (void)search;
  (void)avoid;
  (void)avoid_with_subfolders;
  return false;
}

bool CApp::DeleteDuplicates() { return false; }

void CApp::StopDuplicates() {}

void CApp::SetDuplicatesSection(uint32_t section) { (void)section; }

void CApp::EnableDuplicatesFix() {}

void CApp::DisableDuplicatesFix() {}

void CApp::SelectDuplicatesDrive(const std::u16string& root) { (void)root; }

void CApp::DeselectDuplicatesDrive(const std::u16string& root) { (void)root; }

void CApp::RefreshDuplicatesDrives() {}

void CApp::RefreshShredderModel() {}

void CApp::SetDuplicatesCategoryValue(uint32_t value, uint32_t category) {
  (void)value;
  (void)category;
}

void CApp::SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions, int file_group) {
  (void)extensions;
  (void)file_group;
}

void CApp::OnUpdateDuplicatesFreeSpaceProgress(QString text, int percent) {
  (void)text;
  (void)percent;
}

void CApp::OnDuplicatesFreeSpaceCompleted() {}
