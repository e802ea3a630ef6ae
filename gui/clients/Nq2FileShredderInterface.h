// CNq2FileShredderInterface: the main program's client of the file
// shredder, created in the program's own process: it hands the shredder a
// list of files and reads back one result per file.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/NqStateBaseInterface.h"
#include "gui/foundation/Translation.h"

class CNq2FileShredderInterface : public CNqStateBaseInterface, public CTranslatable {
 public:
  using CHolder = CMarshalledInterface<INq2FileShredder, &IID_INq2FileShredder>;

  CNq2FileShredderInterface();
  ~CNq2FileShredderInterface() override;

  bool IsConnected() override { return m_holder != nullptr; }
  void ReleaseToolInterface() override { m_holder.reset(); }
  HRESULT Connect() override;
  HRESULT GetToolInterface(INQ2Tool** tool) override;

  // The paths joined with "|" in their order, shredded at priority 2. A
  // path holding "|" is refused (E_INVALIDARG) and nothing is sent.
  HRESULT ShredFiles(const std::list<std::u16string>& paths);
  HRESULT GetResults(std::list<ShredResult>* results);

 protected:
  void OnStateCode(int32_t code) override;
  void OnToolError(int32_t code) override;
  void OnShredProgress(const PercentTextMessage& message) override;

 private:
  // Present exactly while connected; calls without it fail with E_POINTER.
  std::unique_ptr<CHolder> m_holder;
};
