// A tool server of two test tools on the frame, for the frame's tests: a
// singleton tool whose analysis runs until it is stopped (or 20 seconds
// pass), whose fix stores the advice as its results and whose
// analyse-and-fix writes a row into the local database, and an ordinary
// class of the same tool. It also exports its translation lookup.
#include <cstring>
#include <sstream>
#include <string>

#include "Nq2State.h"
#include "common/toolframe/ToolObject.h"
#include "common/toolframe/ToolServer.h"
#include "win/atl.h"
#include "win/text.h"

namespace {

// {6B0F3C52-8E1D-4C71-9A0B-2D4E5F607182}
constexpr CLSID kSingletonToolClsid = {0x6B0F3C52, 0x8E1D, 0x4C71, {0x9A, 0x0B, 0x2D, 0x4E, 0x5F, 0x60, 0x71, 0x82}};
// {6B0F3C52-8E1D-4C71-9A0B-2D4E5F607183}
constexpr CLSID kOrdinaryToolClsid = {0x6B0F3C52, 0x8E1D, 0x4C71, {0x9A, 0x0B, 0x2D, 0x4E, 0x5F, 0x60, 0x71, 0x83}};
// {6B0F3C52-8E1D-4C71-9A0B-2D4E5F607184}
constexpr GUID kAppId = {0x6B0F3C52, 0x8E1D, 0x4C71, {0x9A, 0x0B, 0x2D, 0x4E, 0x5F, 0x60, 0x71, 0x84}};
// {6B0F3C52-8E1D-4C71-9A0B-2D4E5F607185}
constexpr GUID kTypeLibrary = {0x6B0F3C52, 0x8E1D, 0x4C71, {0x9A, 0x0B, 0x2D, 0x4E, 0x5F, 0x60, 0x71, 0x85}};

class CFrameTestTool : public CToolObject<CFrameTestTool, INq2FileShredder> {
 public:
  static inline const HKEY kLastRunRoot = HKEY_LOCAL_MACHINE;
  static constexpr const char16_t* kLastRunValue = u"FrameTestLastRun";

  HRESULT STDMETHODCALLTYPE Analyze(LONG op_priority) override {
    return m_worker.Start(op_priority, 1, [this] {
      const bool stopped = WaitForSingleObject(m_worker.StopEvent(), 20000) == WAIT_OBJECT_0;
      const std::string text = std::to_string(RunPriority()) + (stopped ? " stopped" : " finished");
      StoreResults(std::vector<BYTE>(text.begin(), text.end()));
      WriteLastRun(kLastRunRoot, kLastRunValue);
    });
  }
  // Stores the advice as the results; advice that begins with a line
  // "notify" is also sent to the subscribers, one record per further line:
  // "N <type> <value>" (numeric form) or "T <type> <value> <text>".
  HRESULT STDMETHODCALLTYPE Fix(BSTR advice, LONG op_priority) override {
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(advice),
                            reinterpret_cast<const BYTE*>(advice) + SysStringByteLen(advice));
    return m_worker.Start(op_priority, 2, [this, bytes] {
      SendCommands(std::string(bytes.begin(), bytes.end()));
      StoreResults(bytes);
    });
  }
  // Writes a row into the test table FrameTestRows while busy with 3.
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG op_priority) override {
    return m_worker.Start(op_priority, 3, [this] {
      const HRESULT hr = WriteStatisticsRow([this] {
        return u"INSERT INTO FrameTestRows VALUES (" + win::FromUtf8(std::to_string(RunPriority())) + u")";
      });
      const std::string text = "row " + std::to_string(hr);
      StoreResults(std::vector<BYTE>(text.begin(), text.end()));
    });
  }

 private:
  void SendCommands(const std::string& commands) {
    std::istringstream lines(commands);
    std::string line;
    if (!std::getline(lines, line) || line != "notify") return;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string form;
      LONG type = 0, value = 0;
      if (!(fields >> form >> type >> value)) continue;
      if (form == "N") {
        m_subscribers.BroadcastNotification(type, value);
      } else {
        std::string text;
        fields.get();  // the blank before the text
        std::getline(fields, text);
        m_subscribers.BroadcastTextNotification(type, value, win::FromUtf8(text));
      }
    }
  }
  LONG RunPriority() const { return m_worker.RunningPriority(); }
};

const ToolClassEntry kClasses[] = {
    {&kSingletonToolClsid, u"FrameTestTool",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactorySingleton<CFrameTestTool>()); }},
    {&kOrdinaryToolClsid, u"FrameTestOrdinary",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactory<CFrameTestTool>()); }},
};

const ToolServerDescription kServer = {
    u"Nq2FrameTest", &kAppId,        &kTypeLibrary, u"Nq2FrameTestLib",
    u"Nq2FrameTest", "Nq2FrameTest", kClasses,      sizeof(kClasses) / sizeof(kClasses[0]),
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

// The translation of a source text in this server's context, copied with its
// terminator; false when it does not fit.
extern "C" CALVORIX_EXPORT BOOL FrameTestTranslate(const char* source, char16_t* buffer, DWORD size) {
  const std::u16string text = CToolTranslatable().Translate(source);
  if (text.size() + 1 > size) return FALSE;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return TRUE;
}
