// The duplicate scan engine (see DuplicateScanEngine.h).
#include "state/space/DuplicateScanEngine.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "state/base/PathUtilities.h"
#include "state/base/SpaceRegistry.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kBlockSize = 4096;
constexpr ULONGLONG kQuickDigestLimit = 512;
constexpr ULONGLONG kWholeFile = ~0ull;
// A read asks whether to stop before its first block and then once per
// this many blocks: asking waits on the stop event, which for a small file
// costs as much as reading it.
constexpr unsigned kBlocksPerStopCheck = 64;
// The sharing every digest reads with: a file open for writing elsewhere
// is not read.
constexpr DWORD kDigestSharing = FILE_SHARE_READ;
// Files of one folder fingerprinted from one open of the folder, by one
// thread: a folder of many files is shared out in stretches of this many.
constexpr std::size_t kFilesPerStretch = 256;
// A second reading thread is started only while the scanning thread gets
// at least this share of the wall time in processor time, over windows of
// this many milliseconds: a thread that gets less shares its processor
// with others, and a second would take turns with them too, costing
// processor time (switches, caches, the host's shared locks) for little
// speed.
constexpr double kFreeProcessorShare = 0.85;
constexpr double kShareWindowMs = 50;
// Folder trees deeper than this are not searched further.
constexpr int kDepthLimit = 256;

ULONGLONG Joined(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool IsEveryFile(const std::u16string& extension) { return extension == u"*.*" || extension == u".*"; }

// The part of the name from its last dot on; empty without a dot.
std::u16string ExtensionOf(const std::u16string& name) {
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

double Milliseconds() {
  static const double per_ms = [] {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) / per_ms;
}

// This thread's processor time (kernel and user), in milliseconds; -1
// when it cannot be read.
double ThreadProcessorMs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return -1;
  return static_cast<double>(Joined(kernel) + Joined(user)) / 10000.0;
}

// Watches, window by window, whether the thread that made it gets a
// processor to itself.
class CProcessorShare {
 public:
  CProcessorShare() { Restart(); }
  // True once a whole window has passed in which the thread got its share.
  bool ProcessorFree() {
    const double wall = Milliseconds() - m_wall;
    if (wall < kShareWindowMs) return false;
    const double processor = ThreadProcessorMs();
    const bool free = m_processor >= 0 && processor >= 0 && processor - m_processor >= kFreeProcessorShare * wall;
    Restart();
    return free;
  }

 private:
  void Restart() {
    m_wall = Milliseconds();
    m_processor = ThreadProcessorMs();
  }
  double m_wall = 0;
  double m_processor = 0;
};

double NowAsOleDate() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

}  // namespace

// ---- Path tree ---------------------------------------------------------------------------------

PathNode::PathNode(std::u16string name, PathNode* parent, bool folder)
    : m_children(folder ? std::make_unique<std::vector<std::unique_ptr<PathNode>>>() : nullptr),
      m_parent(parent),
      m_name(std::move(name)) {}

void PathNode::AppendPath(std::u16string& path) const {
  if (m_parent) m_parent->AppendPath(path);
  path += m_name;
  if (IsFolder() && !m_name.empty()) path += u'\\';
}

std::u16string PathNode::GetOpenPath() const {
  if (IsFolder() || !m_parent) return m_openPath;
  return m_parent->m_openPath + u'\\' + m_name;
}

std::u16string PathNode::GetPath() const {
  std::u16string path;
  AppendPath(path);
  return path;
}

PathNode* PathNode::FindOrAddChild(const std::u16string& name, bool folder) {
  if (!m_children) return nullptr;
  if (folder) {
    for (const auto& child : *m_children)
      if (child->IsFolder() && EqualsNoCase(child->m_name, name)) return child.get();
  }
  m_children->push_back(std::make_unique<PathNode>(name, this, folder));
  return m_children->back().get();
}

PathNode* PathNode::FindDeepestNode(const std::u16string& path, std::size_t position) {
  if (!m_children) return nullptr;
  const std::size_t rest = path.size() - position;
  if (rest < m_name.size() || _wcsnicmp(path.c_str() + position, m_name.c_str(), m_name.size()) != 0) return nullptr;
  if (m_name.size() == rest) return this;
  std::size_t next = position + m_name.size();
  if (!m_name.empty()) {
    if (path[next] != u'\\') return nullptr;
    ++next;
  }
  for (const auto& child : *m_children)
    if (PathNode* found = child->FindDeepestNode(path, next)) return found;
  return this;
}

PathNode* PathNode::FindOrCreatePath(const std::u16string& path, bool folder) {
  std::u16string wanted = path;
  if (folder && (wanted.empty() || wanted.back() != u'\\')) wanted += u'\\';
  PathNode* node = FindDeepestNode(wanted, 0);
  if (!node) return nullptr;
  const std::u16string found = node->GetPath();
  if (EqualsNoCase(found, wanted)) return node;
  std::vector<std::u16string> pieces;
  SplitToList(wanted.substr(std::min(found.size(), wanted.size())), u"\\", pieces);
  for (std::size_t i = 0; i < pieces.size() && node; ++i)
    node = node->FindOrAddChild(pieces[i], i + 1 < pieces.size() || folder);
  return node;
}

// ---- Candidates --------------------------------------------------------------------------------

// A candidate is a file of a folder node: the file's own node of the path
// tree, which no folder look-up ever needs, is the candidate itself (two
// candidates are one node only when they are one candidate). Candidates and
// their names are kept in blocks: a file costs no allocation of its own.
struct CDuplicateScanEngine::DuplicateCandidate {
  PathNode* folder = nullptr;
  const char16_t* name = nullptr;  // the long name, in the set's name blocks
  std::size_t name_length = 0;
  std::uint64_t fingerprint = 0;  // of the bytes the first-block digest covers
  bool fingerprinted = false;
  bool digested = false;  // the first-block digest is known
  Md5Digest quick{};
  bool has_full = false;
  Md5Digest full{};
  ULONGLONG size = 0;
  ULONGLONG last_write = 0;
  bool identity_read = false;
  DWORD identity_error = 0;
  FileIdentity identity;

  // Opens the file for its MD5 digests, its size, last write and
  // identity refreshed from the open: 0 or the Win32 error.
  DWORD OpenAndRefresh(win::UniqueHandle* file);
  DWORD Refresh(HANDLE file);

  std::u16string_view Name() const { return {name, name_length}; }
  // The stored path (folders in their stored form) and the long path.
  std::u16string GetPath() const { return folder->GetPath().append(Name()); }
  std::u16string GetOpenPath() const { return folder->GetOpenPath().append(1, u'\\').append(Name()); }
  // The long path made in `path`, whose room is kept from file to file.
  void MakeOpenPath(std::u16string& path) const {
    path.assign(folder->FolderOpenPath()).append(1, u'\\').append(Name());
  }
};

// Names kept end to end in large blocks, never moved.
class CDuplicateScanEngine::NameBlocks {
 public:
  const char16_t* Keep(const char16_t* name, std::size_t length) {
    if (m_blocks.empty() || m_used + length > m_size) {
      m_size = std::max(kBlockUnits, length);
      m_blocks.push_back(std::make_unique<char16_t[]>(m_size));
      m_used = 0;
    }
    char16_t* kept = m_blocks.back().get() + m_used;
    std::copy(name, name + length, kept);
    m_used += length;
    return kept;
  }

 private:
  static constexpr std::size_t kBlockUnits = 32768;
  std::vector<std::unique_ptr<char16_t[]>> m_blocks;
  std::size_t m_used = 0;
  std::size_t m_size = 0;
};

// A candidate opened for its first block: the handle and the bytes read
// (their room kept from file to file).
struct CDuplicateScanEngine::FirstBlock {
  DuplicateCandidate* candidate = nullptr;
  win::UniqueHandle file;
  std::vector<BYTE> bytes;
  bool ended = false;  // the file's end was read

  void Release() { file.Reset(); }
};

struct CDuplicateScanEngine::CandidateSet {
  explicit CandidateSet(std::u16string pass_extension)
      : root(std::u16string(), nullptr, true), extension(std::move(pass_extension)) {}
  PathNode root;
  std::u16string extension;
  std::deque<DuplicateCandidate> collected;  // in the order found
  NameBlocks names;
  std::multimap<Md5Digest, DuplicateCandidate*> by_quick;  // equal keys in the order added
  std::set<FileIdentity> link_targets;
};

struct CDuplicateScanEngine::DigestContext {
  // MD5 is fetched once: fetching it for each file costs as much as
  // digesting a small one.
  DigestContext()
      : context(EVP_MD_CTX_new()), first_block(EVP_MD_CTX_new()), md5(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}
  ~DigestContext() {
    EVP_MD_CTX_free(context);
    EVP_MD_CTX_free(first_block);
    EVP_MD_free(md5);
  }
  const EVP_MD* Md5() const { return md5 ? md5 : EVP_md5(); }
  EVP_MD_CTX* context;
  EVP_MD_CTX* first_block;  // the first block's state, copied off the whole file's
  EVP_MD* md5;
  std::vector<BYTE> block = std::vector<BYTE>(kBlockSize);
  std::u16string path;  // of the file being opened
};

// A reading thread's own open file, block and digest state.
struct CDuplicateScanEngine::Reader {
  FirstBlock block;
  DigestContext digest;
};

CDuplicateScanEngine::CDuplicateScanEngine(MD5Notifier* notifier)
    : m_notifier(notifier), m_digest(std::make_unique<DigestContext>()) {}

CDuplicateScanEngine::~CDuplicateScanEngine() = default;

std::u16string CDuplicateScanEngine::ShortPathOrSelf(const std::u16string& path) {
  std::u16string buffer(path.size() + 1, u'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return path;
  buffer.resize(length);
  return buffer;
}

std::u16string CDuplicateScanEngine::NormaliseFolderPath(const std::u16string& path) {
  std::u16string normal = ShortPathOrSelf(path);
  if (!normal.empty() && normal.back() == u'\\') normal.pop_back();
  return normal;
}

void CDuplicateScanEngine::SetAvoidDirectoriesRecursive(const std::vector<std::u16string>& list) {
  m_avoidRecursive.clear();
  for (const auto& entry : list) m_avoidRecursive.push_back(NormaliseFolderPath(entry));
}

void CDuplicateScanEngine::SetAvoidDirectories(const std::vector<std::u16string>& list) {
  m_avoid.clear();
  for (const auto& entry : list) m_avoid.push_back(NormaliseFolderPath(entry));
}

DWORD CDuplicateScanEngine::Run(const std::vector<std::u16string>& search_folders,
                                std::vector<Md5FileDuplicateEntry>& results,
                                const std::vector<std::u16string>& extensions, double low, double high) {
  const double n = static_cast<double>(extensions.size());
  for (std::size_t a = 1; a <= extensions.size(); ++a) {
    const double pass_low = low + (a - 1) * (high - low) / n;
    const double pass_high = low + a * (high - low) / n;
    if (const DWORD result = ScanExtension(search_folders, results, extensions[a - 1], pass_low, pass_high))
      return result;
    if (StopRequested()) return static_cast<DWORD>(E_FAIL);
  }
  return 0;
}

DWORD CDuplicateScanEngine::ScanExtension(const std::vector<std::u16string>& search_folders,
                                          std::vector<Md5FileDuplicateEntry>& results, const std::u16string& extension,
                                          double low, double high) {
  if (search_folders.empty()) return 0;
  CandidateSet set(extension);
  if (const DWORD result = CollectCandidates(search_folders, set, low, high)) return result;
  if (m_notifier) m_notifier->OnGroupingStarted(extension);

  std::set<Md5Digest> grouped;
  for (auto bucket = set.by_quick.begin(); bucket != set.by_quick.end();) {
    const auto bucket_end = set.by_quick.upper_bound(bucket->first);
    // The bucket's members by size, each list in bucket order: members of
    // another size can never hold the same contents.
    std::vector<DuplicateCandidate*> members;
    for (auto it = bucket; it != bucket_end; ++it) members.push_back(it->second);
    std::unordered_map<ULONGLONG, std::vector<DuplicateCandidate*>> by_size;
    for (DuplicateCandidate* member : members) by_size[member->size].push_back(member);

    for (DuplicateCandidate* u : members) {
      if (StopRequested()) return static_cast<DWORD>(E_FAIL);
      if (u->has_full && grouped.count(u->full)) continue;
      if (members.size() < 2) continue;
      if (!u->identity_read) {
        u->identity_read = true;
        u->identity_error = GetFileIdentity(u->GetOpenPath(), &u->identity);
        NoteIfSkipped(u->identity_error, *u, nullptr);
        TellSkipped();
      }
      if (u->identity_error) continue;
      std::set<FileIdentity> identities = {u->identity};
      std::vector<DuplicateCandidate*> group;
      for (DuplicateCandidate* e : by_size[u->size]) {
        bool same = false;
        if (const DWORD result = SameContent(*u, *e, &same)) {
          TellSkipped();
          return result;
        }
        if (!same) continue;
        if (!e->identity_read) {
          e->identity_read = true;
          e->identity_error = GetFileIdentity(e->GetOpenPath(), &e->identity);
          NoteIfSkipped(e->identity_error, *e, nullptr);
          TellSkipped();
        }
        if (e->identity_error) continue;
        const bool known = identities.count(e->identity) != 0;
        if (u->has_full) grouped.insert(u->full);
        if (known && e != u) continue;  // a hard link, or the file by a second path
        identities.insert(e->identity);
        group.push_back(e);
      }
      if (group.size() < 2) continue;
      std::stable_sort(group.begin(), group.end(), [](const DuplicateCandidate* a, const DuplicateCandidate* b) {
        return a->last_write < b->last_write;
      });
      Md5FileDuplicateEntry found;
      found.file = group[0]->GetPath();
      found.size = group[0]->size;
      found.time = group[0]->last_write;
      for (std::size_t i = 1; i < group.size(); ++i) {
        found.duplicates.push_back(group[i]->GetPath());
        found.duplicateTimes.push_back(group[i]->last_write);
      }
      results.push_back(std::move(found));
    }
    bucket = bucket_end;
  }
  return 0;
}

DWORD CDuplicateScanEngine::CollectCandidates(const std::vector<std::u16string>& search_folders, CandidateSet& set,
                                              double low, double high) {
  const ULONGLONG saved_limit = m_digestLimit;
  m_digestLimit = kQuickDigestLimit;
  if (m_notifier) m_notifier->OnCollectStarted(set.extension);
  DWORD result = 0;
  const double n = static_cast<double>(search_folders.size());
  for (std::size_t a = 1; a <= search_folders.size() && !result; ++a) {
    if (StopRequested()) {
      result = static_cast<DWORD>(E_FAIL);
      break;
    }
    const std::u16string path = ShortPathOrSelf(search_folders[a - 1]);
    const double folder_low = low + (a - 1) * (high - low) / n;
    const double folder_high = low + a * (high - low) / n;
    PathNode* node = set.root.FindOrCreatePath(path, true);
    if (!node) {
      result = static_cast<DWORD>(E_FAIL);
      break;
    }
    if (node->Visited()) continue;
    std::u16string open_path = LongPathIfExists(path);
    if (open_path.empty()) open_path = path;
    result = ScanFolder(path, open_path, set, node, folder_low, folder_high, 0);
  }
  if (!result) result = DigestSharedSizes(set);
  m_digestLimit = saved_limit;
  return result;
}

DWORD CDuplicateScanEngine::ScanFolder(const std::u16string& folder_path, const std::u16string& folder_open_path,
                                       CandidateSet& set, PathNode* node, double low, double high, int depth) {
  if (folder_path.empty()) return static_cast<DWORD>(E_FAIL);
  std::u16string path = folder_path;
  if (path.back() == u'\\') path.pop_back();
  std::u16string open_path = folder_open_path;
  if (!open_path.empty() && open_path.back() == u'\\') open_path.pop_back();
  if (StopRequested()) return static_cast<DWORD>(E_FAIL);
  node->SetVisited();
  node->SetOpenPath(open_path);
  if (depth > kDepthLimit) return 0;
  for (const auto& entry : m_avoidRecursive)
    if (IsPathAtOrBelow(path, entry)) return 0;
  const bool own_files = std::none_of(m_avoid.begin(), m_avoid.end(),
                                      [&](const std::u16string& entry) { return EqualsNoCase(path, entry); });
  // Progress names the folder by its long path, which a listener shows: the
  // stored form would have to be looked up again, a folder read for each
  // short name in it, at every report.
  ReportScanProgress(open_path, low);

  // Each subfolder's stored name and long name.
  std::vector<std::pair<std::u16string, std::u16string>> subfolders;
  {
    WIN32_FIND_DATAW entry{};
    win::UniqueFindHandle find(FindFirstFileW((open_path + u"\\*.*").c_str(), &entry));
    if (find) {
      const std::u16string folder_prefix = open_path + u"\\";
      do {
        const std::u16string_view long_name = entry.cFileName;
        if (long_name == u"." || long_name == u"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          const std::u16string_view name = entry.cAlternateFileName[0] ? entry.cAlternateFileName : long_name;
          if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            FileIdentity target;
            const std::u16string link_path = folder_prefix + std::u16string(long_name);
            win::UniqueHandle link(CreateFileW(link_path.c_str(), 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            BY_HANDLE_FILE_INFORMATION info{};
            if (!link || !GetFileInformationByHandle(link.Get(), &info)) continue;
            target = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
            if (!set.link_targets.insert(target).second) continue;
            // A link back to this folder or above it would show the files
            // being walked under its own path, which cannot be deleted
            // through the link: they are found by their real paths.
            std::u16string points_to;
            if (ResolveReparseTarget(link_path, points_to) == 0 && IsPathAtOrBelow(open_path, points_to)) continue;
          }
          subfolders.emplace_back(name, long_name);
          continue;
        }
        if (!own_files) continue;
        if (!IsEveryFile(set.extension) && !EqualsNoCase(ExtensionOf(std::u16string(long_name)), set.extension))
          continue;
        if (const DWORD result = AddCandidate(node, entry, set)) return result;
      } while (FindNextFileW(find.Get(), &entry));
    }
  }

  const double c = static_cast<double>(subfolders.size());
  for (std::size_t k = 1; k <= subfolders.size(); ++k) {
    const auto& [name, long_name] = subfolders[k - 1];
    PathNode* child = node->FindOrAddChild(name, true);
    if (!child) return static_cast<DWORD>(E_FAIL);
    if (child->Visited()) continue;
    const double sub_low = low + k * (high - low) / (c + 1);
    const double sub_high = low + (k + 1) * (high - low) / (c + 1);
    if (const DWORD result =
            ScanFolder(path + u"\\" + name, open_path + u"\\" + long_name, set, child, sub_low, sub_high, depth + 1))
      return result;
  }
  return 0;
}

DWORD CDuplicateScanEngine::AddCandidate(PathNode* folder_node, const WIN32_FIND_DATAW& entry, CandidateSet& set) {
  if (!folder_node) return static_cast<DWORD>(E_FAIL);
  DuplicateCandidate& candidate = set.collected.emplace_back();
  candidate.folder = folder_node;
  candidate.name_length = std::char_traits<char16_t>::length(entry.cFileName);
  candidate.name = set.names.Keep(entry.cFileName, candidate.name_length);
  candidate.size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  candidate.last_write = Joined(entry.ftLastWriteTime);
  return 0;
}

DWORD CDuplicateScanEngine::DigestSharedSizes(CandidateSet& set) {
  std::unordered_map<ULONGLONG, std::size_t> sizes;
  sizes.reserve(set.collected.size());
  for (const auto& candidate : set.collected) ++sizes[candidate.size];
  // In the order found: the files of a folder one after another.
  std::vector<DuplicateCandidate*> shared;
  for (auto& candidate : set.collected)
    if (sizes[candidate.size] > 1) shared.push_back(&candidate);

  // Fingerprints, a stretch of one folder's files at a time from one open
  // of the folder.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (std::size_t begin = 0, end = 0; begin < shared.size(); begin = end) {
    end = begin;
    while (end < shared.size() && end - begin < kFilesPerStretch && shared[end]->folder == shared[begin]->folder) ++end;
    stretches.emplace_back(begin, end);
  }
  const DWORD fingerprinted = ReadShared(stretches.size(), [&](Reader& reader, std::size_t stretch) -> DWORD {
    const auto [begin, end] = stretches[stretch];
    std::u16string folder_path = shared[begin]->folder->FolderOpenPath();
    if (folder_path.size() == 2) folder_path += u'\\';  // a drive's root
    win::fs::CLinkSafeFolder folder;
    // A folder reached through a link cannot be opened so: its files are
    // opened by their paths.
    const bool open = folder.Open(folder_path) == ERROR_SUCCESS;
    for (std::size_t i = begin; i < end; ++i) {
      reader.block.candidate = shared[i];
      const DWORD result = ReadFirstBlock(reader.digest, reader.block, open ? &folder : nullptr);
      reader.block.Release();
      if (result) {
        NoteIfSkipped(result, *shared[i], open ? &folder : nullptr);
        // A file that cannot be read is left out.
        if (StopRequested()) return static_cast<DWORD>(E_FAIL);
        continue;
      }
      shared[i]->fingerprinted = true;
    }
    return 0;
  });
  TellSkipped();
  if (fingerprinted) return fingerprinted;

  // Only candidates whose first block meets another's of their size can be
  // grouped: they alone get their digests, from an open of their own.
  std::vector<DuplicateCandidate*> meeting;
  for (DuplicateCandidate* candidate : shared)
    if (candidate->fingerprinted) meeting.push_back(candidate);
  std::sort(meeting.begin(), meeting.end(), [](const DuplicateCandidate* a, const DuplicateCandidate* b) {
    return std::tie(a->size, a->fingerprint) < std::tie(b->size, b->fingerprint);
  });
  std::size_t kept = 0;
  for (std::size_t begin = 0, end = 0; begin < meeting.size(); begin = end) {
    end = begin + 1;
    while (end < meeting.size() && meeting[end]->size == meeting[begin]->size &&
           meeting[end]->fingerprint == meeting[begin]->fingerprint)
      ++end;
    if (end - begin > 1)
      for (std::size_t i = begin; i < end; ++i) meeting[kept++] = meeting[i];
  }
  meeting.resize(kept);
  const DWORD digested = ReadShared(meeting.size(), [&](Reader& reader, std::size_t i) -> DWORD {
    reader.block.candidate = meeting[i];
    DWORD result = ReadFirstBlock(reader.digest, reader.block, nullptr);
    NoteIfSkipped(result, *meeting[i], nullptr);
    if (!result) result = DigestFirstBlockAndWhole(reader.digest, reader.block);
    reader.block.Release();
    if (result) return StopRequested() ? static_cast<DWORD>(E_FAIL) : 0;
    meeting[i]->digested = true;
    return 0;
  });
  TellSkipped();
  if (digested) return digested;
  // Filed in the order found.
  for (auto& candidate : set.collected)
    if (candidate.digested) set.by_quick.emplace(candidate.quick, &candidate);
  return 0;
}

template <typename Work>
DWORD CDuplicateScanEngine::ReadShared(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  // Takes items until none is left, `after_each` called after each.
  auto take_items = [&](auto after_each) {
    Reader reader;
    while (!stopped.load()) {
      const std::size_t item = next.fetch_add(1);
      if (item >= count) break;
      if (work(reader, item)) {
        stopped.store(true);
        break;
      }
      after_each(item);
    }
  };
  // The scanning thread reads, and starts the helper (made by this thread,
  // it acts with its identity) once the helper would have a processor of
  // its own, or at once when told to.
  std::optional<std::thread> helper;
  bool may_start = m_secondReader != ESecondReader::kNever;
  auto start_helper = [&] {
    may_start = false;
    try {
      helper.emplace([&] { take_items([](std::size_t) {}); });
    } catch (const std::system_error&) {
      // No thread to be had: this one reads every item.
    }
  };
  if (m_secondReader == ESecondReader::kAlways && count > 1) start_helper();
  CProcessorShare share;
  take_items([&](std::size_t item) {
    if (may_start && item + 1 < count && share.ProcessorFree()) start_helper();
  });
  if (helper) helper->join();
  return stopped.load() ? static_cast<DWORD>(E_FAIL) : 0;
}

DWORD CDuplicateScanEngine::SameContent(DuplicateCandidate& a, DuplicateCandidate& b, bool* same) {
  *same = false;
  if (&a == &b) {
    *same = true;
    return 0;
  }
  if (a.size != b.size || a.quick != b.quick) return 0;
  const ULONGLONG saved_limit = m_digestLimit;
  m_digestLimit = kWholeFile;
  for (DuplicateCandidate* c : {&a, &b}) {
    if (c->has_full) continue;
    bool whole = false;
    if (const DWORD result = ComputeFileDigest(*c, &c->full, &whole)) {
      m_digestLimit = saved_limit;
      return result;
    }
    c->has_full = true;
  }
  m_digestLimit = saved_limit;
  *same = a.full == b.full && a.quick == b.quick && a.size == b.size;
  return 0;
}

template <typename Take>
DWORD CDuplicateScanEngine::ReadBlocks(DigestContext& digest, HANDLE file, ULONGLONG limit, ULONGLONG* total,
                                       bool* ended, Take take) {
  *ended = false;
  BYTE* block = digest.block.data();
  for (unsigned blocks = 0;; ++blocks) {
    if (blocks % kBlocksPerStopCheck == 0 && StopRequested()) return static_cast<DWORD>(E_FAIL);
    DWORD read = 0;
    if (!ReadFile(file, block, kBlockSize, &read, nullptr)) return GetLastError();
    if (read == 0) {
      *ended = true;
      return 0;
    }
    take(block, read);
    *total += read;
    if (limit != 0 && *total > limit) return 0;
  }
}

namespace {

// Links are followed, as the walk follows junctions; anything but a plain
// file is refused without waiting (a FIFO would hold the scan until some
// writer came).
HANDLE OpenForDigest(const std::u16string& path) { return win::fs::OpenPlainFileToRead(path.c_str(), kDigestSharing); }

}  // namespace

void CDuplicateScanEngine::NoteIfSkipped(DWORD error, const DuplicateCandidate& candidate,
                                         const win::fs::CLinkSafeFolder* folder) {
  if (error != ERROR_FILE_INVALID) return;
  // The held folder's open refuses a link under the name with the same
  // error: a link is left out as before, without a word.
  win::fs::FolderEntry entry;
  if (folder && (folder->Find(std::u16string(candidate.Name()), &entry) != ERROR_SUCCESS ||
                 (entry.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))))
    return;
  std::lock_guard<std::mutex> guard(m_skippedLock);
  m_skipped.push_back(candidate.GetOpenPath());
}

void CDuplicateScanEngine::TellSkipped() {
  std::vector<std::u16string> skipped;
  {
    std::lock_guard<std::mutex> guard(m_skippedLock);
    skipped.swap(m_skipped);
  }
  if (!m_notifier) return;
  for (const std::u16string& path : skipped) m_notifier->OnSkippedFile(path);
}

DWORD CDuplicateScanEngine::DuplicateCandidate::OpenAndRefresh(win::UniqueHandle* file) {
  file->Reset(OpenForDigest(GetOpenPath()));
  if (!*file) return GetLastError();
  return Refresh(file->Get());
}

DWORD CDuplicateScanEngine::DuplicateCandidate::Refresh(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return GetLastError();
  size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  last_write = Joined(info.ftLastWriteTime);
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  identity_read = true;
  identity_error = 0;
  return 0;
}

DWORD CDuplicateScanEngine::ComputeFileDigest(DuplicateCandidate& candidate, Md5Digest* digest, bool* whole) {
  if (!digest) return static_cast<DWORD>(E_FAIL);
  win::UniqueHandle file;
  if (const DWORD error = candidate.OpenAndRefresh(&file)) {
    NoteIfSkipped(error, candidate, nullptr);
    return error;
  }
  EVP_MD_CTX* context = m_digest->context;
  EVP_DigestInit_ex(context, m_digest->Md5(), nullptr);
  ULONGLONG total = 0;
  bool ended = false;
  if (const DWORD result = ReadBlocks(*m_digest, file.Get(), m_digestLimit, &total, &ended,
                                      [&](const BYTE* data, DWORD size) { EVP_DigestUpdate(context, data, size); }))
    return result;
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(context, digest->data(), &digest_length);
  *whole = ended || total == candidate.size;
  return 0;
}

DWORD CDuplicateScanEngine::ReadFirstBlock(DigestContext& digest, FirstBlock& block,
                                           const win::fs::CLinkSafeFolder* folder) {
  if (folder) {
    block.file.Reset(folder->OpenFileToRead(block.candidate->Name(), kDigestSharing));
  } else {
    block.candidate->MakeOpenPath(digest.path);
    block.file.Reset(OpenForDigest(digest.path));
  }
  if (!block.file) return GetLastError();
  block.bytes.clear();
  block.bytes.reserve(kBlockSize);
  ULONGLONG total = 0;
  if (const DWORD result =
          ReadBlocks(digest, block.file.Get(), m_digestLimit, &total, &block.ended,
                     [&](const BYTE* data, DWORD size) { block.bytes.insert(block.bytes.end(), data, data + size); }))
    return result;
  block.candidate->fingerprint = XXH3_64bits(block.bytes.data(), block.bytes.size());
  return 0;
}

DWORD CDuplicateScanEngine::DigestFirstBlockAndWhole(DigestContext& digest, FirstBlock& block) {
  DuplicateCandidate& candidate = *block.candidate;
  if (const DWORD error = candidate.Refresh(block.file.Get())) return error;
  EVP_MD_CTX* context = digest.context;
  EVP_DigestInit_ex(context, digest.Md5(), nullptr);
  EVP_DigestUpdate(context, block.bytes.data(), block.bytes.size());
  unsigned int digest_length = 0;
  EVP_MD_CTX_copy_ex(digest.first_block, context);
  EVP_DigestFinal_ex(digest.first_block, candidate.quick.data(), &digest_length);
  ULONGLONG total = block.bytes.size();
  if (block.ended || total == candidate.size) {
    candidate.has_full = true;
    candidate.full = candidate.quick;
    return 0;
  }
  // A whole read that fails leaves the whole digest to SameContent, which
  // reports the failure if the file is ever compared.
  bool ended = false;
  if (const DWORD result = ReadBlocks(digest, block.file.Get(), kWholeFile, &total, &ended,
                                      [&](const BYTE* data, DWORD size) { EVP_DigestUpdate(context, data, size); }))
    return StopRequested() ? result : 0;
  EVP_DigestFinal_ex(context, candidate.full.data(), &digest_length);
  candidate.has_full = true;
  return 0;
}

void CDuplicateScanEngine::ReportScanProgress(const std::u16string& path, double percent) {
  // Shared by every scan of the process (one runs at a time).
  static std::mutex lock;
  static double last_percent = -1.0;
  static double last_time = 0.0;
  std::lock_guard<std::mutex> guard(lock);
  const double now = NowAsOleDate();
  if (static_cast<long long>(std::abs(percent - last_percent)) > 5) last_percent = -1.0;
  if (!m_notifier) return;
  if (percent - 0.5 >= last_percent || percent >= 99.9999 || std::abs(now - last_time) > 1.0 / 1440) {
    last_time = now;
    last_percent = percent;
    m_notifier->OnScanProgress(path, percent);
  }
}

DWORD GetFileIdentity(const std::u16string& path, FileIdentity* identity) {
  win::UniqueHandle file(win::fs::OpenPlainFileToRead(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.Get(), &info)) return GetLastError();
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return 0;
}
