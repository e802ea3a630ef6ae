// A profile's logon (its ntuser.dat loaded as HKEY_USERS\<SID>, the classes
// file beside it) and logoff (written back after one change, unloaded),
// with a hive of a real profile's size: 20,466 keys and 60,058 values in a
// file of about 12.5 MB. The baseline, timed in turns with them, is
// libhivex alone: every value of the same file read, and the whole tree
// written into a new hive file and committed.
//   profile_hive_bench [rounds]
#include <grp.h>
#include <hivex.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/prefix.h"
#include "win/registry.h"

namespace {

namespace stdfs = std::filesystem;

// Seconds of processor time this process spent in `step` (its own threads,
// user and system): what the machine's load changes least.
double CpuTime(const std::function<void()>& step) {
  auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  };
  const double start = now();
  step();
  return now() - start;
}

// Times `step`: wall-clock seconds into `wall`, processor seconds into `cpu`.
void Measure(const std::function<void()>& step, std::vector<double>* wall, std::vector<double>* cpu) {
  double processor = 0;
  wall->push_back(benchcommon::Time([&] { processor = CpuTime(step); }));
  cpu->push_back(processor);
}

constexpr int kKeys = 20466;
constexpr int kValues = 60058;

// The account whose profile is logged on: this one, or "nobody" for root.
struct CAccount {
  uid_t uid;
  gid_t gid;
};

bool FindAccount(CAccount* account) {
  if (::geteuid() != 0) {
    *account = {::getuid(), ::getgid()};
    return true;
  }
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) return false;
  *account = {nobody->uid, nobody->gid};
  return true;
}

// Fills an empty hive file as a profile's looks: keys up to six levels
// deep, about three values each, texts, numbers and binary data of mixed
// sizes.
bool FillHive(const stdfs::path& file) {
  hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
  if (!h) {
    std::perror("hivex_open");
    return false;
  }
  std::vector<hive_node_h> nodes{hivex_root(h)};
  std::vector<int> depths{0};
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int values = 0;
  bool ok = true;
  for (std::size_t at = 0; ok && at < nodes.size() && nodes.size() <= static_cast<std::size_t>(kKeys); ++at) {
    const hive_node_h parent = nodes[at];
    const int children = depths[at] >= 6 ? 0 : static_cast<int>(3 + next() % 9);
    for (int c = 0; c < children && nodes.size() <= static_cast<std::size_t>(kKeys); ++c) {
      const std::string name = "Key " + std::to_string(nodes.size()) + (next() % 2 ? " Settings" : "");
      const hive_node_h node = hivex_node_add_child(h, parent, name.c_str());
      if (!node) {
        std::perror("hivex_node_add_child");
        ok = false;
        break;
      }
      nodes.push_back(node);
      depths.push_back(depths[at] + 1);
    }
  }
  // Values spread over every key (the root excepted) until the count is reached.
  const std::size_t keys = nodes.size() - 1;
  std::vector<std::string> names, data;
  for (std::size_t k = 1; ok && k < nodes.size(); ++k) {
    const int here = static_cast<int>((kValues - values) / (keys - k + 1));
    std::vector<hive_set_value> set;
    names.clear();
    data.clear();
    names.reserve(here);
    data.reserve(here);
    for (int v = 0; v < here; ++v) {
      names.push_back("Value" + std::to_string(v) + (v % 2 ? "Path" : "Mode"));
      hive_set_value value{};
      const unsigned kind = next() % 4;
      if (kind == 0) {
        data.emplace_back(4, '\0');
        const std::uint32_t number = next();
        std::memcpy(data.back().data(), &number, 4);
        value.t = hive_t_REG_DWORD;
      } else if (kind == 3) {
        data.emplace_back(32 + next() % 320, '\0');
        for (char& b : data.back()) b = static_cast<char>(next());
        value.t = hive_t_REG_BINARY;
      } else {
        // UTF-16LE text with its terminator, as the registry keeps it.
        const std::size_t units = 16 + next() % 100;
        data.emplace_back((units + 1) * 2, '\0');
        for (std::size_t u = 0; u < units; ++u) data.back()[u * 2] = static_cast<char>('a' + next() % 26);
        value.t = hive_t_REG_SZ;
      }
      value.key = names.back().data();
      value.len = data.back().size();
      value.value = data.back().data();
      set.push_back(value);
    }
    ok = hivex_node_set_values(h, nodes[k], set.size(), set.data(), 0) == 0;
    values += here;
  }
  ok = ok && hivex_commit(h, nullptr, 0) == 0;
  hivex_close(h);
  return ok;
}

// libhivex's walk: every key and every value's data read.
struct CReadKey {
  std::string name;
  std::vector<std::string> value_names;
  std::vector<std::string> value_data;
  std::vector<hive_type> value_types;
  std::vector<CReadKey> children;
};

bool ReadTree(hive_h* h, hive_node_h node, CReadKey* out) {
  hive_value_h* values = hivex_node_values(h, node);
  if (!values) return false;
  for (hive_value_h* v = values; *v; ++v) {
    char* name = hivex_value_key(h, *v);
    hive_type type{};
    size_t length = 0;
    char* data = hivex_value_value(h, *v, &type, &length);
    if (name && data) {
      out->value_names.emplace_back(name);
      out->value_data.emplace_back(data, length);
      out->value_types.push_back(type);
    }
    std::free(name);
    std::free(data);
  }
  std::free(values);
  hive_node_h* children = hivex_node_children(h, node);
  if (!children) return false;
  bool ok = true;
  for (hive_node_h* c = children; ok && *c; ++c) {
    char* name = hivex_node_name(h, *c);
    out->children.emplace_back();
    out->children.back().name = name ? name : "";
    std::free(name);
    ok = ReadTree(h, *c, &out->children.back());
  }
  std::free(children);
  return ok;
}

bool WriteTree(hive_h* h, hive_node_h node, CReadKey& key) {
  std::vector<hive_set_value> set;
  for (std::size_t i = 0; i < key.value_names.size(); ++i)
    set.push_back({key.value_names[i].data(), key.value_types[i], key.value_data[i].size(), key.value_data[i].data()});
  if (!set.empty() && hivex_node_set_values(h, node, set.size(), set.data(), 0) != 0) return false;
  for (CReadKey& child : key.children) {
    const hive_node_h made = hivex_node_add_child(h, node, child.name.c_str());
    if (!made || !WriteTree(h, made, child)) return false;
  }
  return true;
}

// The baseline: `file` read whole, and written into the new hive `out`.
bool HivexReadAndWrite(const stdfs::path& file, const stdfs::path& out) {
  hive_h* in = hivex_open(file.c_str(), 0);
  if (!in) return false;
  CReadKey tree;
  bool ok = ReadTree(in, hivex_root(in), &tree);
  hivex_close(in);
  std::error_code ec;
  stdfs::remove(out, ec);
  ok = ok && win::registry::CreateHiveFile(out, 0) == ERROR_SUCCESS;
  hive_h* h = ok ? hivex_open(out.c_str(), HIVEX_OPEN_WRITE) : nullptr;
  if (!h) return false;
  ok = WriteTree(h, hivex_root(h), tree) && hivex_commit(h, nullptr, 0) == 0;
  hivex_close(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  CAccount account{};
  if (!FindAccount(&account)) {
    std::fprintf(stderr, "needs an account \"nobody\" to log on when run as root\n");
    return 1;
  }
  TestPrefix prefix("profile-hive-bench");
  ::chmod(prefix.path().c_str(), 0755);
  const stdfs::path profile = prefix.path() / "drive_c" / "Users" / "bench";
  stdfs::create_directories(profile);
  for (const stdfs::path& folder : {prefix.path() / "drive_c", prefix.path() / "drive_c" / "Users"})
    ::chmod(folder.c_str(), 0755);
  if (::geteuid() == 0 && ::chown(profile.c_str(), account.uid, account.gid) != 0) return 1;
  ::chmod(profile.c_str(), 0700);
  const stdfs::path ntuser = profile / "ntuser.dat";
  if (win::registry::CreateHiveFile(ntuser, account.uid) != ERROR_SUCCESS || !FillHive(ntuser)) {
    std::fprintf(stderr, "could not make the hive file\n");
    return 1;
  }
  const stdfs::path copy = prefix.root() / "written.dat";
  std::printf("hive: %d keys, %d values, %.1f MB\n", kKeys, kValues, stdfs::file_size(ntuser) / 1e6);
  benchcommon::PrintLoad();

  const std::u16string sid = win::IdentityOfUid(account.uid).sid;
  bool ok = true;
  std::vector<double> baseline, logon, logoff, baseline_cpu, logon_cpu, logoff_cpu;
  for (int round = 0; round < rounds && ok; ++round) {
    Measure([&] { ok = ok && HivexReadAndWrite(ntuser, copy); }, &baseline, &baseline_cpu);
    Measure([&] { ok = ok && win::registry::LoadProfileHives(account.uid, account.gid, profile) == ERROR_SUCCESS; },
            &logon, &logon_cpu);
    // The account changed something: the logoff writes the hive back.
    ok = ok && win::registry::SetString(HKEY_USERS, sid + u"\\Software", u"Round", std::u16string(1, u'a' + round)) ==
                   ERROR_SUCCESS;
    Measure([&] { ok = ok && win::registry::UnloadProfileHives(account.uid) == ERROR_SUCCESS; }, &logoff, &logoff_cpu);
  }
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  using benchcommon::Median;
  benchcommon::PrintSamples("libhivex read + write (baseline)", baseline, "s");
  benchcommon::PrintSamples("logon", logon, "s");
  benchcommon::PrintSamples("logoff", logoff, "s");
  benchcommon::PrintSamples("baseline, processor time", baseline_cpu, "s");
  benchcommon::PrintSamples("logon, processor time", logon_cpu, "s");
  benchcommon::PrintSamples("logoff, processor time", logoff_cpu, "s");
  std::printf("logon / baseline:  %.2f (processor time %.2f)\n", Median(logon) / Median(baseline),
              Median(logon_cpu) / Median(baseline_cpu));
  std::printf("logoff / baseline: %.2f (processor time %.2f)\n", Median(logoff) / Median(baseline),
              Median(logoff_cpu) / Median(baseline_cpu));
  return 0;
}
