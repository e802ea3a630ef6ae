// A package's database through libmsi: the rows of a query as texts, and
// its streams (the embedded cabinet, the Binary table's files) written out.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CPackage {
 public:
  ~CPackage();
  CPackage(const CPackage&) = delete;
  CPackage& operator=(const CPackage&) = delete;

  // Null, with the reason in `error`, when the file is no package.
  static std::unique_ptr<CPackage> Open(const std::filesystem::path& file, std::string* error);

  // Every row of a SELECT; a null field reads as "", an integer as its
  // decimal text. A table the package does not have gives no rows.
  std::vector<std::vector<std::string>> Rows(const std::string& query) const;
  // Writes the Data of the Binary table's row `name` into `file`.
  bool WriteBinary(const std::string& name, const std::filesystem::path& file) const;
  // Extracts the embedded cabinet `stream` into `folder` (one file per
  // File table key).
  bool ExtractCabinet(const std::string& stream, const std::filesystem::path& folder, std::string* error) const;

 private:
  explicit CPackage(void* database) : m_database(database) {}
  void* m_database;
};
