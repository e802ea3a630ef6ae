// The trace eraser's advice and results bytes (see TraceRecords.h).
#include "TraceRecords.h"

#include "ByteReader.h"
#include "ByteWriter.h"

namespace {

// The smallest encodings, which bound a count against the bytes left.
constexpr size_t kTraceCountSize = 16;
constexpr size_t kMinCookieSize = 3 * kStreamU32Size;
constexpr size_t kMinCookieListSize = 3 * kStreamU32Size;
constexpr size_t kMinProfileSize = 3 * kStreamU32Size;
constexpr size_t kMinResultSize = 6 * kStreamU32Size;

bool ParseTraceCounts(CByteReader& in, std::vector<TraceCount>* counts) {
  uint32_t n = 0;
  if (!in.Count(&n, kTraceCountSize)) return false;
  counts->resize(n);
  for (TraceCount& c : *counts)
    if (!in.I32(&c.kind) || !in.I32(&c.browser) || !in.I32(&c.count) || !in.I32(&c.result)) return false;
  return true;
}

bool ParseCookieEntries(CByteReader& in, std::vector<CookieEntry>* cookies) {
  uint32_t n = 0;
  if (!in.Count(&n, kMinCookieSize)) return false;
  cookies->resize(n);
  for (CookieEntry& c : *cookies)
    if (!in.Text(&c.name) || !in.Text(&c.value) || !in.Text(&c.key)) return false;
  return true;
}

bool ParseCookieLists(CByteReader& in, std::vector<trace::CookieList>* lists) {
  uint32_t n = 0;
  if (!in.Count(&n, kMinCookieListSize)) return false;
  lists->resize(n);
  for (trace::CookieList& list : *lists)
    if (!in.I32(&list.browser) || !in.I32(&list.result) || !ParseCookieEntries(in, &list.cookies)) return false;
  return true;
}

bool ParseProfiles(CByteReader& in, std::vector<ProfileTraces>* profiles) {
  uint32_t n = 0;
  if (!in.Count(&n, kMinProfileSize)) return false;
  profiles->resize(n);
  for (ProfileTraces& p : *profiles)
    if (!in.Text(&p.key) || !ParseTraceCounts(in, &p.counts) || !ParseCookieLists(in, &p.cookie_lists)) return false;
  return true;
}

}  // namespace

std::vector<BYTE> SerializeCookieLists(const std::vector<trace::CookieList>& lists) {
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  out.U32(lists.size());
  for (const trace::CookieList& list : lists) {
    out.I32(list.browser);
    out.I32(list.result);
    out.U32(list.cookies.size());
    for (const CookieEntry& c : list.cookies) {
      out.Text(c.name);
      out.Text(c.value);
      out.Text(c.key);
    }
  }
  return bytes;
}

std::vector<BYTE> SerializeProfileTraces(const std::vector<ProfileTraces>& profiles) {
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  out.U32(profiles.size());
  for (const ProfileTraces& p : profiles) {
    out.Text(p.key);
    out.U32(p.counts.size());
    for (const TraceCount& c : p.counts) {
      out.I32(c.kind);
      out.I32(c.browser);
      out.I32(c.count);
      out.I32(c.result);
    }
    const std::vector<BYTE> lists = SerializeCookieLists(p.cookie_lists);
    out.Bytes(lists.data(), lists.size());
  }
  return bytes;
}

std::vector<BYTE> SerializeTracePlan(const TracePlan& plan) {
  const std::vector<BYTE> profiles = SerializeProfileTraces(plan.profiles);
  std::vector<BYTE> bytes;
  bytes.reserve(profiles.size() + 9);
  CByteWriter out(bytes);
  out.I32(plan.kinds);
  out.I32(plan.browsers);
  out.Bytes(profiles.data(), profiles.size());
  out.U8(plan.purge);
  return bytes;
}

bool ParseTracePlan(const BYTE* data, size_t size, TracePlan* plan) {
  if (!data && size) return false;
  CByteReader in(data, size);
  TracePlan parsed;
  if (!in.I32(&parsed.kinds) || !in.I32(&parsed.browsers) || !ParseProfiles(in, &parsed.profiles) ||
      !in.U8(&parsed.purge))
    return false;
  // Bytes behind the purge flag were never read by anyone: a client's
  // padding is no reason to refuse its advice.
  *plan = std::move(parsed);
  return true;
}

std::vector<BYTE> SerializeTraceResults(const std::vector<TraceResult>& results) {
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  out.U32(results.size());
  for (const TraceResult& r : results) {
    out.I32(r.kind);
    out.I32(r.browser);
    out.I32(r.count_before);
    out.I32(r.count_after);
    out.I32(r.result);
    out.Text(r.key);
  }
  return bytes;
}

bool ParseTraceResults(const BYTE* data, size_t size, std::vector<TraceResult>* results) {
  if (!data && size) return false;
  CByteReader in(data, size);
  uint32_t n = 0;
  if (!in.Count(&n, kMinResultSize)) return false;
  std::vector<TraceResult> parsed(n);
  for (TraceResult& r : parsed)
    if (!in.I32(&r.kind) || !in.I32(&r.browser) || !in.I32(&r.count_before) || !in.I32(&r.count_after) ||
        !in.I32(&r.result) || !in.Text(&r.key))
      return false;
  if (in.Left() != 0) return false;
  *results = std::move(parsed);
  return true;
}
