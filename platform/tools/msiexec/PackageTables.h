// A package's database through libmsi: the rows of a query as texts, and
// its streams (the embedded cabinet, the Binary table's files) written out.
// The package file itself is read once, into a private copy that every
// later step reads (CPackageFile).
#pragma once

#include <filesystem>
#include <functional>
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
  // decimal text. A table the package does not have gives no rows; a table
  // it has that the query cannot read gives none either, and is kept as
  // the reason in Unreadable().
  std::vector<std::vector<std::string>> Rows(const std::string& query) const;
  // Whether every table the package lists reads whole, and it has the two
  // every package has (Property, InstallExecuteSequence); the reason in
  // `error` when not. A package that fails is a bad package.
  bool Readable(std::string* error) const;
  // Why a query on one of the package's tables failed; empty while none has.
  const std::string& Unreadable() const { return m_unreadable; }
  // Writes the Data of the Binary table's row `name` into `file`.
  bool WriteBinary(const std::string& name, const std::filesystem::path& file) const;
  // Extracts the embedded cabinet `stream` into `folder` (one file per
  // File table key).
  bool ExtractCabinet(const std::string& stream, const std::filesystem::path& folder, std::string* error) const;

 private:
  explicit CPackage(void* database) : m_database(database) {}
  // The rows of `query`; false, with the reason in `error`, when it fails.
  bool Select(const std::string& query, std::vector<std::vector<std::string>>* rows, std::string* error) const;
  bool Lists(const std::string& table) const;
  void* m_database;
  mutable std::string m_unreadable;
};

// The bytes of a package file as one open of it read them, kept in an
// unnamed file of this process's own: what the installation reads, keeps
// for removal and repair, and checks, whatever later takes the file's name
// or changes it.
class CPackageFile {
 public:
  ~CPackageFile();
  CPackageFile(const CPackageFile&) = delete;
  CPackageFile& operator=(const CPackageFile&) = delete;

  // Null, with the reason in `error`, when `file` cannot be read whole.
  static std::unique_ptr<CPackageFile> Read(const std::filesystem::path& file, std::string* error);

  // A name that opens the copy (for the package reader).
  std::filesystem::path Path() const;
  // Its SHA-256, in lower-case hex.
  const std::string& Digest() const { return m_digest; }
  // Writes the copy to `target`, whole or not at all.
  // `begun`, when given, is called once the copy's first bytes are
  // written (the installer's kill point for tests).
  bool WriteTo(const std::filesystem::path& target, const std::function<void()>& begun = {}) const;

 private:
  CPackageFile(int fd, std::string digest) : m_fd(fd), m_digest(std::move(digest)) {}
  int m_fd;
  std::string m_digest;
};
