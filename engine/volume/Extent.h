// CExtent: one run of one file on the volume, or a gap (free space or
// reserved clusters) between files. Extents are ordered by their first
// cluster (LCN) only; the extent tree keeps them in that order and each file
// chains its own extents through the file links.
#pragma once

#include <compare>
#include <cstdint>

class CFileOb;

class CExtent {
 public:
  static constexpr std::uint64_t kNone = ~0ull;
  // Owner codes of gap extents; any owner value of 16 or more is a file record.
  static constexpr std::uintptr_t kOwnerFree = 1;
  static constexpr std::uintptr_t kOwnerReserved = 2;
  // File kinds of the two gap owners.
  static constexpr int kKindFree = 9;
  static constexpr int kKindReserved = 11;

  CExtent() = default;
  CExtent(std::uintptr_t owner, std::uint64_t vcn, std::uint64_t lcn, std::uint64_t clusters)
      : m_vcn(vcn), m_lcn(lcn), m_clusters(clusters), m_vcnCount(clusters), m_owner(owner) {}
  CExtent(CFileOb* owner, std::uint64_t vcn, std::uint64_t lcn, std::uint64_t clusters)
      : CExtent(reinterpret_cast<std::uintptr_t>(owner), vcn, lcn, clusters) {}

  std::uint64_t Vcn() const { return m_vcn; }
  std::uint64_t Lcn() const { return m_lcn; }
  std::uint64_t Clusters() const { return m_clusters; }
  std::uint64_t VcnCount() const { return m_vcnCount; }
  void SetClusters(std::uint64_t clusters) { m_clusters = clusters; }
  // Larger than the cluster count when the run spans holes of a compressed file.
  void SetVcnCount(std::uint64_t count) { m_vcnCount = count; }

  std::uint64_t LastVcn() const { return m_vcn + m_vcnCount - 1; }
  std::uint64_t LastLcn() const { return m_lcn + m_clusters - 1; }
  bool Contains(std::uint64_t cluster) const { return m_lcn <= cluster && cluster <= LastLcn(); }

  std::uintptr_t Owner() const { return m_owner; }
  bool IsOwnerFile() const { return m_owner >= 16; }
  CFileOb* OwnerFile() const { return IsOwnerFile() ? reinterpret_cast<CFileOb*>(m_owner) : nullptr; }

  // The file's chain: `first` is the file's pointer to its most recently
  // inserted extent. Linking puts this extent in front of the chain;
  // unlinking joins its neighbours and moves `first` on when it was first.
  CExtent* NextOfFile() const { return m_nextOfFile; }
  CExtent* PreviousOfFile() const { return m_previousOfFile; }
  void LinkToFile(CExtent*& first);
  void UnlinkFromFile(CExtent*& first);

  // Only the LCN takes part in comparisons; -1 (none) is the greatest.
  friend bool operator==(const CExtent& a, const CExtent& b) { return a.m_lcn == b.m_lcn; }
  friend auto operator<=>(const CExtent& a, const CExtent& b) { return a.m_lcn <=> b.m_lcn; }
  int Compare(const CExtent& other) const { return m_lcn < other.m_lcn ? -1 : (m_lcn > other.m_lcn ? 1 : 0); }

 private:
  std::uint64_t m_vcn = kNone;
  std::uint64_t m_lcn = kNone;
  std::uint64_t m_clusters = 0;
  std::uint64_t m_vcnCount = 0;
  CExtent* m_nextOfFile = nullptr;
  CExtent* m_previousOfFile = nullptr;
  std::uintptr_t m_owner = 0;
};
