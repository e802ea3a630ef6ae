// Reading a package with libmsi and its cabinet with libgcab (see
// PackageTables.h).
#include "platform/tools/msiexec/PackageTables.h"
#include "win/sharedfolder.h"

#include <fcntl.h>
#include <libgcab.h>
#include <libmsi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

// Copies a package file, then queries it and writes its streams out. CPackageFile::Read copies the
// file into a nameless one and hashes the same bytes on the way; Path names that copy for as long
// as the object lives, and WriteTo writes it out under a lasting name. In CPackage, Select runs
// the row queries, while Rows and Readable decide what a failed one means. StreamOf finds the
// stream that WriteBinary and ExtractCabinet read. Small guard structs release errors, GLib
// objects and descriptors on early returns.
struct CErrorText {
  GError* error = nullptr;
  ~CErrorText() {
    if (error) g_error_free(error);
  }
  std::string Text() const { return error && error->message ? error->message : "unknown error"; }
};

// Owns one GObject reference and drops it at the end of the scope. StreamOf fills its caller's
// guard through a reference; a copied guard would drop the same reference twice.
template <typename T>
struct CObject {
  T* object = nullptr;
  ~CObject() {
    if (object) g_object_unref(object);
  }
};

LibmsiDatabase* Db(void* database) { return static_cast<LibmsiDatabase*>(database); }

// The first record of a query that selects one stream column.
bool StreamOf(void* database, const std::string& query, CObject<LibmsiRecord>& record, GInputStream** stream) {
  CErrorText error;
  CObject<LibmsiQuery> q;
  q.object = libmsi_query_new(Db(database), query.c_str(), &error.error);
  if (!q.object || !libmsi_query_execute(q.object, nullptr, &error.error)) return false;
  // The record goes into the caller's guard, so it outlives this query and stays alive while the
  // caller reads the stream. The stream itself is a separate reference that the caller must unref.
  // A query without rows ends in the same false as a failed one.
  record.object = libmsi_query_fetch(q.object, &error.error);
  if (!record.object) return false;
  *stream = libmsi_record_get_stream(record.object, 1);
  libmsi_query_close(q.object, nullptr);
  return *stream != nullptr;
}

}  // namespace

CPackage::~CPackage() {
  if (m_database) g_object_unref(Db(m_database));
}

std::unique_ptr<CPackage> CPackage::Open(const std::filesystem::path& file, std::string* error) {
  CErrorText failure;
  LibmsiDatabase* database = libmsi_database_new(file.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &failure.error);
  if (!database) {
    *error = failure.Text();
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it. From here the CPackage owns
  // the database reference and its destructor drops it.
  return std::unique_ptr<CPackage>(new CPackage(database));
}

// Appends to `rows` as it fetches, so a failure halfway leaves the earlier rows there; Rows drops
// them by returning a fresh empty list.
bool CPackage::Select(const std::string& query, std::vector<std::vector<std::string>>* rows, std::string* error) const {
  CErrorText failure;
  CObject<LibmsiQuery> q;
  q.object = libmsi_query_new(Db(m_database), query.c_str(), &failure.error);
  if (!q.object || !libmsi_query_execute(q.object, nullptr, &failure.error)) {
    *error = failure.Text();
    return false;
  }
  while (true) {
    // A fresh error for each fetch, because the end of the rows and a broken row both return no
    // record and only a set error tells them apart.
    CErrorText fetch_failure;
    CObject<LibmsiRecord> record;
    record.object = libmsi_query_fetch(q.object, &fetch_failure.error);
    if (!record.object) {
      // The end of the rows sets no error; a row that cannot be read does.
      if (fetch_failure.error) {
        *error = fetch_failure.Text();
        return false;
      }
      break;
    }
    std::vector<std::string> row;
    const guint count = libmsi_record_get_field_count(record.object);
    // Record fields count from 1, so field 1 lands in row[0].
    for (guint field = 1; field <= count; ++field) {
      // Null is tested before any conversion and still adds an empty text, which keeps later
      // columns at their own index.
      if (libmsi_record_is_null(record.object, field)) {
        row.emplace_back();
        continue;
      }
      gchar* text = libmsi_record_get_string(record.object, field);
      if (text) {
        row.emplace_back(text);
        g_free(text);
      } else {
        // No text for a field that is not null means an integer column: 5 becomes "5".
        row.push_back(std::to_string(libmsi_record_get_int(record.object, field)));
      }
    }
    rows->push_back(std::move(row));
  }
  libmsi_query_close(q.object, nullptr);
  return true;
}

bool CPackage::Lists(const std::string& table) const {
  std::vector<std::vector<std::string>> names;
  std::string error;
  if (!Select("SELECT `Name` FROM `_Tables`", &names, &error)) return true;  // cannot tell: counted as listed
  for (const auto& row : names)
    if (!row.empty() && row[0] == table) return true;
  return false;
}

// A failed query gives no rows, and the reason is kept only if the table is listed or no table
// name could be cut from the query. In "SELECT `A` FROM `File`" the FROM starts at 11 and the
// closing quote is at 21, so the name is the 21 - 11 - 6 = 4 characters from 17, "File". The first
// reason stays; later failures do not replace it.
std::vector<std::vector<std::string>> CPackage::Rows(const std::string& query) const {
  std::vector<std::vector<std::string>> rows;
  std::string error;
  if (Select(query, &rows, &error)) return rows;
  // The queries name one table, as FROM `Table`.
  const std::size_t from = query.find("FROM `");
  const std::size_t close = from == std::string::npos ? from : query.find('`', from + 6);
  const std::string table = close == std::string::npos ? std::string() : query.substr(from + 6, close - from - 6);
  if ((table.empty() || Lists(table)) && m_unreadable.empty())
    m_unreadable = (table.empty() ? query : "the table " + table) + ": " + error;
  return {};
}

// Fetches every row of every listed table and throws the rows away; only the success of each
// Select counts. It stops at the first table that fails and puts that table's name before the
// reason.
bool CPackage::Readable(std::string* error) const {
  std::vector<std::vector<std::string>> names;
  if (!Select("SELECT `Name` FROM `_Tables`", &names, error)) {
    *error = "the list of tables: " + *error;
    return false;
  }
  bool property = false, sequence = false;
  for (const auto& row : names) {
    const std::string name = row.empty() ? std::string() : row[0];
    // The name is put between backquotes in the query below, so one that holds a backquote would
    // end the quoting early.
    if (name.empty() || name.find('`') != std::string::npos) {
      *error = "a table without a readable name";
      return false;
    }
    property = property || name == "Property";
    sequence = sequence || name == "InstallExecuteSequence";
    std::vector<std::vector<std::string>> rows;
    if (!Select("SELECT * FROM `" + name + "`", &rows, error)) {
      *error = "the table " + name + ": " + *error;
      return false;
    }
  }
  if (!property || !sequence) {
    *error = property ? "no InstallExecuteSequence table" : "no Property table";
    return false;
  }
  return true;
}

bool CPackage::WriteBinary(const std::string& name, const std::filesystem::path& file) const {
  CObject<LibmsiRecord> record;
  GInputStream* stream = nullptr;
  // Table and column names are the package's own; the row name is quoted
  // as the query language quotes texts, and a quote in it refuses it.
  if (name.find('\'') != std::string::npos) return false;
  if (!StreamOf(m_database, "SELECT `Data` FROM `Binary` WHERE `Name` = '" + name + "'", record, &stream)) return false;
  std::string content;
  char buffer[65536];
  while (true) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // A read error returns before anything is written, so `file` is left as it was.
    if (got < 0) {
      g_object_unref(stream);
      return false;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  // Written beside and renamed into place, never through a link.
  return win::ReplaceSharedFile(file, content, 0755);
}

bool CPackage::ExtractCabinet(const std::string& stream_name, const std::filesystem::path& folder,
                              std::string* error) const {
  if (stream_name.find('\'') != std::string::npos) return false;
  CObject<LibmsiRecord> record;
  GInputStream* stream = nullptr;
  if (!StreamOf(m_database, "SELECT `Data` FROM `_Streams` WHERE `Name` = '" + stream_name + "'", record, &stream)) {
    *error = "no cabinet stream " + stream_name;
    return false;
  }
  // The cabinet reader seeks: the stream is read into memory first.
  GByteArray* bytes = g_byte_array_new();
  char buffer[65536];
  gssize got = 0;
  // Each turn appends what was read, often less than a full buffer; zero, the end of the stream,
  // leaves the loop.
  while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    g_byte_array_append(bytes, reinterpret_cast<guint8*>(buffer), static_cast<guint>(got));
  g_object_unref(stream);
  // This call consumes the array, so `bytes` must not be used or freed afterwards. The memory
  // stream takes its own reference to `data`, which is why ours can be dropped before the cabinet
  // is loaded.
  GBytes* data = g_byte_array_free_to_bytes(bytes);
  CObject<GInputStream> memory;
  memory.object = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  CObject<GCabCabinet> cabinet;
  cabinet.object = gcab_cabinet_new();
  CErrorText failure;
  if (!gcab_cabinet_load(cabinet.object, memory.object, nullptr, &failure.error)) {
    *error = failure.Text();
    return false;
  }
  CObject<GFile> target;
  target.object = g_file_new_for_path(folder.c_str());
  if (!gcab_cabinet_extract(cabinet.object, target.object, nullptr, nullptr, nullptr, nullptr, &failure.error)) {
    *error = failure.Text();
    return false;
  }
  return true;
}

namespace {

// One write may take only part of the data: if 40000 of 65536 bytes go out, the next turn writes
// the remaining 25536. An interrupted call is repeated, and a write of zero bytes counts as
// failure, so the loop cannot spin without progress.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The descriptor, closed with its scope unless released.
struct CFd {
  int fd = -1;
  ~CFd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to someone
  // else.
  int Release() { return std::exchange(fd, -1); }
};

}  // namespace

CPackageFile::~CPackageFile() { ::close(m_fd); }

std::unique_ptr<CPackageFile> CPackageFile::Read(const std::filesystem::path& file, std::string* error) {
  CFd source, copy;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is then checked on the open descriptor,
  // so the check and the reads concern the same file even if the name changes hands.
  source.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (source.fd < 0 || ::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = source.fd < 0 ? std::strerror(errno) : "not a file";
    return nullptr;
  }
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  copy.fd = ::open(temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (copy.fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (temp / "cvx-package-XXXXXX").string();
    // mkostemp writes the chosen name into the string, so the unlink removes the file just made.
    // The descriptor keeps the data reachable without a name.
    copy.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy.fd >= 0) ::unlink(name.c_str());
  }
  if (copy.fd < 0) {
    *error = std::string("no private copy: ") + std::strerror(errno);
    return nullptr;
  }
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  char buffer[65536];
  bool ok = true;
  while (true) {
    const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    // The digest is taken from the very buffer that goes into the copy, so it describes the copy
    // even if the source changes during the reading.
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), static_cast<gssize>(got));
    if (!WriteAll(copy.fd, buffer, static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  // The text belongs to the checksum, so it is copied before the checksum is freed.
  const std::string digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  if (!ok) {
    *error = "cannot be read whole";
    return nullptr;
  }
  return std::unique_ptr<CPackageFile>(new CPackageFile(copy.Release(), digest));
}

// Opening this name reaches the copy although it has no directory entry. It works only in this
// process and while the object lives, since the destructor closes m_fd.
std::filesystem::path CPackageFile::Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

// Builds the file as `target` plus ".new" and renames it at the end, so `target` holds either its
// old content or the whole copy. Failures after the open remove the ".new" file.
bool CPackageFile::WriteTo(const std::filesystem::path& target, const std::function<void()>& begun) const {
  std::filesystem::path incoming = target;
  incoming += ".new";
  ::unlink(incoming.c_str());
  CFd out;
  // With O_EXCL the open succeeds only if it creates the file itself, hence the unlink before it;
  // a link put at that name makes it fail.
  out.fd = ::open(incoming.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out.fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (off_t at = 0;;) {
    // pread takes its own position: Read left the descriptor's offset at the end of the copy, and
    // a const method can thus run again from 0.
    const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    at += got;
    if (!WriteAll(out.fd, buffer, static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
    // True only after the first block: 65536 == 65536, then 131072 against 65536. An empty copy
    // never calls `begun`.
    if (begun && at == got) begun();
  }
  // The data is flushed before the rename, so the final name is not given to content that failed
  // to reach the disk.
  ok = ok && ::fsync(out.fd) == 0;
  ::close(out.Release());
  if (ok && ::rename(incoming.c_str(), target.c_str()) == 0) return true;
  ::unlink(incoming.c_str());
  return false;
}
