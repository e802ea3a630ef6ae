// Run by the console account test as the account at the screen: the main
// program's pages' actions through the program's own clients, each verb a
// start of its own. Prints one line of what each step answered; a step
// that fails ends the line there ("<step>=<HRESULT>").
//   registry KEY     an analysis of the registry's ActiveX entries, the
//                    advice fixed, then rolled back: "analyze=.. listed=<0|1>
//                    fix=.. gone=<0|1> rollback=.. back=<0|1>" (KEY: a class
//                    under HKEY_LOCAL_MACHINE whose server is gone; listed:
//                    the advice names it, gone and back: its InprocServer32)
//   traces KEPT      cookies of Internet Explorer and Firefox found, then
//                    erased as the page erases, with a white list keeping
//                    Firefox's "SID" of .example.org and Internet Explorer's
//                    cookie file KEPT: "whitelist=.. analyze=.. found=<browser>:<cookies>,..
//                    erase=.. results=<browser>:<before>/<after>,.."
//   duplicates DIR   the text documents of DIR scanned and the copies
//                    deleted: "analyze=.. groups=<n> delete=.. deleted=<path>:<error>,.."
//   space DIR        the space explorer's scan of DIR: "scan=<code> bytes=<total> folders=<n>"
//   shred FILE       "shred=.. results=<HRESULT>:<size>"
//   analyze DRIVE    the engine's analysis of DRIVE ("D:"): "init=.. volume=<0|1>
//                    analyze=.. completed=<0|1>"
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "gui/clients/Nq2CleanerInterface.h"
#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/clients/Nq2FileShredderInterface.h"
#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return text;
}

// Runs the event loop until `done`, the clients' signals arriving queued;
// a generous bound keeps a lost signal from hanging the test.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

bool Idle(CNq2ToolInterface& tool) {
  LONG busy = -1;
  return SUCCEEDED(tool.BusyStatus(&busy)) && busy == 0;
}

// Counts the state clients' ends of a run.
struct CRunEnds : QObject {
  explicit CRunEnds(CNqStateBaseInterface* client) {
    connect(
        client, &CNqStateBaseInterface::Finished, this, [this] { ++finished; }, Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Failed, this, [this](HRESULT) { ++finished; }, Qt::QueuedConnection);
  }
  int finished = 0;
};

std::string Registry(const std::u16string& key) {
  CNq2CleanerInterface client;
  std::string out;
  HRESULT hr = client.Init();
  if (FAILED(hr)) return "init=" + Hex(hr);
  int completed = 0;
  QObject::connect(
      &client, &CNq2CleanerInterface::OpCompleted, &client, [&] { ++completed; }, Qt::QueuedConnection);
  // ActiveX entries only.
  hr = client.SetCleanOptions(0x8000001);
  if (FAILED(hr)) return "options=" + Hex(hr);
  hr = client.Analyze(1);
  out += "analyze=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return completed == 1; })) return out;
  CRegCleanerAdvice advice;
  hr = client.GetAdvice(&advice);
  bool listed = false;
  for (const auto& entry : advice.lists[kComActiveX]) listed = listed || entry.key_path == key;
  out += std::string(" listed=") + (listed ? "1" : "0");
  if (FAILED(hr)) return out + " get=" + Hex(hr);
  hr = client.Fix(advice);
  out += " fix=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return completed == 2; })) return out;
  const std::u16string server = key + u"\\InprocServer32";
  out += std::string(" gone=") + (win::registry::KeyExists(HKEY_LOCAL_MACHINE, server) ? "0" : "1");
  hr = client.RollBack();
  out += " rollback=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return completed == 3; })) return out;
  out += std::string(" back=") + (win::registry::KeyExists(HKEY_LOCAL_MACHINE, server) ? "1" : "0");
  return out;
}

std::string Traces(const std::u16string& kept_file) {
  CNq2TraceEraserInterface client;
  HRESULT hr = client.Init();
  if (FAILED(hr)) return "init=" + Hex(hr);
  CRunEnds ends(&client);
  std::string out;
  hr = client.SetCookieWhitelist({{u"SID", u".example.org", 2}, {u"example.org", kept_file, 1}});
  out += "whitelist=" + Hex(hr);
  if (FAILED(hr)) return out;
  // Both browsers, their cookies only.
  for (unsigned kind : {1u, 2u, 4u, 8u, 16u}) client.SetCleaningFlag(kind, kind == 2);
  client.SelectInternetExplorer(true);
  client.SelectFirefox(true);
  hr = client.Analyze(2);
  out += " analyze=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return ends.finished == 1 && Idle(client); })) return out;
  CAllUsersBrowserAdvice advice;
  hr = client.GetAdvice(&advice);
  if (FAILED(hr)) return out + " advice=" + Hex(hr);
  out += " found=";
  for (const UserBrowserAdvice& user : advice.users)
    for (const BrowserCookieList& list : user.cookieLists)
      out += std::to_string(list.browser) + ":" + std::to_string(list.cookies.size()) + ",";
  // The page's erase: every selected trace but the white-listed cookies.
  hr = client.AnalyzeAndFix(2);
  out += " erase=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return ends.finished == 2 && Idle(client); })) return out;
  std::list<TraceResult> results;
  hr = client.GetResults(&results);
  if (FAILED(hr)) return out + " get=" + Hex(hr);
  out += " results=";
  for (const TraceResult& result : results)
    out += std::to_string(result.browser) + ":" + std::to_string(result.countBefore) + "/" +
           std::to_string(result.countAfter) + ",";
  return out;
}

std::string Duplicates(const std::u16string& folder) {
  CNq2DuplicateScannerInterface finder;
  HRESULT hr = finder.Init();
  if (FAILED(hr)) return "init=" + Hex(hr);
  CRunEnds ends(&finder);
  finder.SetSearchDirectories({folder});
  finder.SetCategoryExtensions({u".txt"}, 0);
  finder.SetCategoryValue(true, 0);
  hr = finder.Analyze(2);
  std::string out = "analyze=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return ends.finished == 1 && Idle(finder); })) return out;
  DuplicateGroupList advice;
  hr = finder.GetAdvice(&advice);
  out += " groups=" + std::to_string(advice.groups.size());
  if (FAILED(hr)) return out + " get=" + Hex(hr);
  hr = finder.DeleteDuplicates(advice);
  out += " delete=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return ends.finished == 2 && Idle(finder); })) return out;
  DuplicateGroupList results;
  finder.GetResults(&results);
  out += " deleted=";
  for (const auto& entry : results.deletions) out += win::ToUtf8(entry.path) + ":" + std::to_string(entry.error) + ",";
  return out;
}

std::string Space(const std::u16string& folder) {
  CDirInfoTreeBuilder builder;
  CDirInfoTree tree;
  bool ended = false;
  QObject::connect(&builder, &CDirInfoTreeBuilder::Completed, [&] { ended = true; });
  QObject::connect(&builder, &CDirInfoTreeBuilder::Stopped, [&] { ended = true; });
  const int started = builder.Start(&tree, QString::fromStdU16String(folder));
  if (started != 0 || !WaitFor([&] { return ended; })) return "scan=" + std::to_string(started);
  return "scan=0 bytes=" + std::to_string(static_cast<long long>(tree.TotalSize())) +
         " folders=" + std::to_string(tree.Children().size());
}

std::string Shred(const std::u16string& file) {
  CNq2FileShredderInterface shredder;
  HRESULT hr = shredder.Init();
  if (FAILED(hr)) return "init=" + Hex(hr);
  CRunEnds ends(&shredder);
  hr = shredder.ShredFiles({file});
  std::string out = "shred=" + Hex(hr);
  if (FAILED(hr) || !WaitFor([&] { return ends.finished == 1 && Idle(shredder); })) return out;
  std::list<ShredResult> results;
  shredder.GetResults(&results);
  out += " results=";
  for (const ShredResult& result : results) out += Hex(result.result) + ":" + std::to_string(result.size);
  return out;
}

std::string Analyze(const std::u16string& drive) {
  CNq2EngineInterface engine;
  HRESULT hr = engine.Init(u"", u"", u"", u"");
  std::string out = "init=" + Hex(hr);
  if (FAILED(hr)) return out;
  std::list<std::u16string> volumes;
  std::u16string volume;
  engine.GetVolumeGuids(&volumes);
  for (const std::u16string& candidate : volumes) {
    std::u16string name;
    if (SUCCEEDED(engine.GetDriveDisplayName(candidate, &name)) && name.rfind(drive, 0) == 0) volume = candidate;
  }
  out += std::string(" volume=") + (volume.empty() ? "0" : "1");
  if (volume.empty()) return out;
  bool completed = false;
  QObject::connect(&engine, &CNq2EngineInterface::OpCompleted, &engine, [&](std::u16string v) {
    if (v == volume) completed = true;
  });
  hr = engine.Analyze(volume);
  out += " analyze=" + Hex(hr);
  if (FAILED(hr)) return out;
  return out + " completed=" + (WaitFor([&] { return completed; }) ? "1" : "0");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // As the main program initialises COM for its window's thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::string verb = argc > 1 ? argv[1] : "";
  const std::u16string arg = argc > 2 ? win::FromUtf8(argv[2]) : std::u16string();
  std::string out;
  if (verb == "registry" && argc == 3)
    out = Registry(arg);
  else if (verb == "traces" && argc == 3)
    out = Traces(arg);
  else if (verb == "duplicates" && argc == 3)
    out = Duplicates(arg);
  else if (verb == "space" && argc == 3)
    out = Space(arg);
  else if (verb == "shred" && argc == 3)
    out = Shred(arg);
  else if (verb == "analyze" && argc == 3)
    out = Analyze(arg);
  else
    return 2;
  std::printf("%s\n", out.c_str());
  CoUninitialize();
  return 0;
}
