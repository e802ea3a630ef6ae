// Reading a package with libmsi and its cabinet with libgcab (see
// PackageTables.h).
#include "platform/tools/msiexec/PackageTables.h"
#include "win/sharedfolder.h"

#include <libgcab.h>
#include <libmsi.h>

#include <fstream>

namespace {

struct CErrorText {
  GError* error = nullptr;
  ~CErrorText() {
    if (error) g_error_free(error);
  }
  std::string Text() const { return error && error->message ? error->message : "unknown error"; }
};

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
  return std::unique_ptr<CPackage>(new CPackage(database));
}

std::vector<std::vector<std::string>> CPackage::Rows(const std::string& query) const {
  std::vector<std::vector<std::string>> rows;
  CErrorText error;
  CObject<LibmsiQuery> q;
  q.object = libmsi_query_new(Db(m_database), query.c_str(), &error.error);
  if (!q.object || !libmsi_query_execute(q.object, nullptr, &error.error)) return rows;
  while (true) {
    CObject<LibmsiRecord> record;
    record.object = libmsi_query_fetch(q.object, nullptr);
    if (!record.object) break;
    std::vector<std::string> row;
    const guint count = libmsi_record_get_field_count(record.object);
    for (guint field = 1; field <= count; ++field) {
      if (libmsi_record_is_null(record.object, field)) {
        row.emplace_back();
        continue;
      }
      gchar* text = libmsi_record_get_string(record.object, field);
      if (text) {
        row.emplace_back(text);
        g_free(text);
      } else {
        row.push_back(std::to_string(libmsi_record_get_int(record.object, field)));
      }
    }
    rows.push_back(std::move(row));
  }
  libmsi_query_close(q.object, nullptr);
  return rows;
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
  while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    g_byte_array_append(bytes, reinterpret_cast<guint8*>(buffer), static_cast<guint>(got));
  g_object_unref(stream);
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
