// CKeptModels (see KeptModels.h).
#include "engine/server/KeptModels.h"

#include <algorithm>

#include "win/core.h"
#include "win/time.h"

// Holds at most one finished analysis per volume GUID, in a process-wide map behind one mutex.
// Keep stamps a model with the tick count and stores it, Take moves it out to the caller, and
// ForgetExpired drops what has reached kLifetimeMs. Ownership moves with the unique_ptr, so a
// model belongs either to the map or to the run that took it.
CKeptModels& CKeptModels::Instance() {
  static CKeptModels models;
  return models;
}

void CKeptModels::Keep(const std::u16string& volumeGuid, std::unique_ptr<CKeptModel> model) {
  if (!model) return;
  model->keptAt = GetTickCount64();
  std::unique_ptr<CKeptModel> replaced;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    replaced = std::move(m_models[volumeGuid]);
    m_models[volumeGuid] = std::move(model);
  }
  // The replaced model is freed outside the lock.
}

std::unique_ptr<CKeptModel> CKeptModels::Take(const std::u16string& volumeGuid) {
  std::unique_ptr<CKeptModel> model;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_models.find(volumeGuid);
    if (found == m_models.end()) return nullptr;
    model = std::move(found->second);
    m_models.erase(found);
  }
  // The entry has left the map by now, so an expired model is freed here, outside the lock.
  if (model && Expired(*model, GetTickCount64())) model.reset();
  return model;
}

bool CKeptModels::Holds(const std::u16string& volumeGuid) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_models.count(volumeGuid) != 0;
}

DWORD CKeptModels::MsUntilNextExpiry() {
  std::lock_guard<std::mutex> guard(m_lock);
  const ULONGLONG now = GetTickCount64();
  ULONGLONG soonest = INFINITE;
  for (const auto& [volume, model] : m_models) {
    if (!model || Expired(*model, now)) return 0;
    // Cannot wrap, since an expired model returned 0 above: kept at 1000 and asked at 61000, it
    // has 1000 + 600000 - 61000 = 540000 ms left.
    soonest = std::min(soonest, model->keptAt + kLifetimeMs - now);
  }
  return static_cast<DWORD>(soonest);
}

void CKeptModels::ForgetExpired() {
  std::vector<std::unique_ptr<CKeptModel>> expired;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const ULONGLONG now = GetTickCount64();
    for (auto it = m_models.begin(); it != m_models.end();) {
      if (!it->second || Expired(*it->second, now)) {
        expired.push_back(std::move(it->second));
        it = m_models.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (expired.empty()) return;
  // Emptied first, so that HeapCompact finds the memory already free.
  expired.clear();
  // A kept analysis is the largest thing the idle engine holds.
  HeapCompact(GetProcessHeap(), 0);
}
