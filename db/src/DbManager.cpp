// The process-wide manager: splits a connection string into back end and
// target and hands the target to that back end.
#include "db/src/DbBackEnds.h"
#include "kvdb/DbInterfaces.h"

namespace kvdb {

namespace {

class CDbManager final : public IDbManager {
 public:
  CDbManager() = default;
  ~CDbManager() override = default;

  IDbConnection* OpenConnection(const std::u16string& connection_string) override {
    // Everything after the first ':' is the target (paths hold ':' too);
    // without a ':' the back end is empty and unknown.
    const std::size_t colon = connection_string.find(u':');
    if (colon == std::u16string::npos) return nullptr;
    const DbBackEnd* back_end = FindDbBackEnd(std::u16string_view(connection_string).substr(0, colon));
    if (!back_end) return nullptr;
    return back_end->open(connection_string.substr(colon + 1));
  }
};

}  // namespace

IDbManager* GetDbManager() {
  // Made on first use, thread-safely, and deleted at process exit.
  static CDbManager manager;
  return &manager;
}

}  // namespace kvdb
