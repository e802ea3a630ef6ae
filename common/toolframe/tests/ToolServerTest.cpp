// The tool servers' module frame, driven as COM and an installer drive it:
// registration checked through the prefix tool's .reg export, class objects,
// unloading, and the translation read when the library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Nq2State.h"
#include "common/toolframe/tests/FrameTestMachine.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComPtr;

// These four texts repeat the binary constants of FrameTestServer.cpp and must change together
// with them. The hex digits are upper case because they are compared as text with the exported
// registry keys.
const char16_t kSingletonClsid[] = u"{6B0F3C52-8E1D-4C71-9A0B-2D4E5F607182}";
const char16_t kOrdinaryClsid[] = u"{6B0F3C52-8E1D-4C71-9A0B-2D4E5F607183}";
const char16_t kAppId[] = u"{6B0F3C52-8E1D-4C71-9A0B-2D4E5F607184}";
const char16_t kTypeLibrary[] = u"{6B0F3C52-8E1D-4C71-9A0B-2D4E5F607185}";

// Wraps a text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. The backslashes of registry paths pass
// through unchanged.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A key of HKEY_CLASSES_ROOT and its subtree as the prefix tool exports it
// (without the file's header line and CRs); empty when the key is absent.
std::string ExportClassesKey(const std::u16string& key) {
  const fs::path file = FrameTestPrefix().root() / "export.reg";
  // An export left by an earlier call must go first, or it could be taken for the result of this
  // one.
  fs::remove(file);
  const std::string command = Quoted(BuildFile("cvxprefix").string()) + " reg-export " +
                              Quoted("HKEY_CLASSES_ROOT\\" + win::ToUtf8(key)) + " " + Quoted(file.string()) +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file begins with a two-byte byte-order mark, which is skipped here and in the loop below.
  // Anything shorter holds no text.
  if (bytes.size() < 2) return {};
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  // Joins the bytes low byte first: 0x41 0x00 gives u'A'. The casts to unsigned char keep a byte
  // such as 0xE9 from being sign-extended to 0xFFE9.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                    (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  std::string utf8;
  for (char c : win::ToUtf8(text))
    if (c != '\r') utf8 += c;
  // The header is compared after the CRs are gone, so it is written here with plain line feeds.
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  return utf8.rfind(header, 0) == 0 ? utf8.substr(header.size()) : utf8;
}

// The library's entry points, found through the platform's loader.
struct ServerLibrary {
  explicit ServerLibrary(const std::u16string& path) : module(LoadLibraryW(path.c_str())) {}
  // Unloads the library at the end of the scope. Every pointer to one of its objects must be
  // released by then, so the tests declare their CComPtr variables after the ServerLibrary: locals
  // are destroyed in reverse order.
  ~ServerLibrary() {
    if (module) FreeLibrary(module);
  }
  template <typename F>
  F* Entry(const char* name) const {
    // F is a plain function type, so Entry<HRESULT()> yields a pointer to a function without
    // parameters. A missing export gives null, which Translate below checks for.
    return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HRESULT Register() const { return Entry<HRESULT()>("DllRegisterServer")(); }
  HRESULT Unregister() const { return Entry<HRESULT()>("DllUnregisterServer")(); }
  HRESULT CanUnloadNow() const { return Entry<HRESULT()>("DllCanUnloadNow")(); }
  // The caller receives a reference of its own and must release it before this library is
  // unloaded.
  HRESULT ClassObject(REFCLSID clsid, IClassFactory** factory) const {
    return Entry<HRESULT(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid, IID_IClassFactory,
                                                                         reinterpret_cast<void**>(factory));
  }
  HMODULE module;
};

CLSID ClsidOf(const char16_t* text) {
  CLSID clsid{};
  // An ASSERT cannot be used in a function that returns a value, so a malformed text is recorded
  // as a failure and the test goes on.
  EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
  return clsid;
}

std::string U8(const std::u16string& text) { return win::ToUtf8(text); }

// What one class of the test server writes: both ProgIDs and its CLSID key.
std::string ExpectedClassKeys(const std::string& clsid, const std::string& name, const std::string& module) {
  // The subkeys stand in alphabetical order, as the export lists them, and each block ends with a
  // blank line. `module` must come already escaped for a .reg string. The AppID value is not
  // included; the callers insert it.
  return "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "]\n@=\"" + name + " Class\"\n\n" + "[HKEY_CLASSES_ROOT\\CLSID\\" +
         clsid + "\\InprocServer32]\n@=\"" + module + "\"\n\"ThreadingModel\"=\"Apartment\"\n\n" +
         "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\ProgID]\n@=\"Nq2FrameTest." + name + ".1\"\n\n" +
         "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\Programmable]\n\n" + "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid +
         "\\TypeLib]\n@=\"" + U8(kTypeLibrary) + "\"\n\n" + "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid +
         "\\VersionIndependentProgID]\n@=\"Nq2FrameTest." + name + "\"\n\n";
}

TEST(ToolServerRegistration, WritesExactlyTheServersKeysAndRemovesThem) {
  const std::string module = TestServerFile().lexically_normal().string();
  ServerLibrary server(win::FromUtf8(module));
  ASSERT_NE(server.module, nullptr);
  ASSERT_EQ(server.Register(), S_OK);

  // The library registers the name the machine knows it by, never the host
  // path; a path inside a .reg string doubles nothing but a backslash and a quote.
  const std::string registered = win::ToUtf8(win::fs::MachinePathOf(module));
  ASSERT_FALSE(registered.empty());
  std::string escaped;
  // A path C:\x.dll appears in the export as C:\\x.dll, so the expected text is escaped in the
  // same way.
  for (char c : registered) escaped += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
  // The whole exported subtree is compared, so an extra value or subkey fails the test just as a
  // missing one does.
  EXPECT_EQ(ExportClassesKey(u"AppID\\" + std::u16string(kAppId)),
            "[HKEY_CLASSES_ROOT\\AppID\\" + U8(kAppId) + "]\n@=\"Nq2FrameTest\"\n\n");
  EXPECT_EQ(ExportClassesKey(u"AppID\\Nq2FrameTest.DLL"),
            "[HKEY_CLASSES_ROOT\\AppID\\Nq2FrameTest.DLL]\n\"AppID\"=\"" + U8(kAppId) + "\"\n\n");
  // The CLSID key's AppID value comes with the key's own values.
  std::string singleton = ExpectedClassKeys(U8(kSingletonClsid), "FrameTestTool", escaped);
  // The first blank line ends the block of the CLSID key itself, before its subkeys. Inserting
  // there puts the AppID line straight after the default value.
  singleton.insert(singleton.find("\n\n"), "\n\"AppID\"=\"" + U8(kAppId) + "\"");
  EXPECT_EQ(ExportClassesKey(u"CLSID\\" + std::u16string(kSingletonClsid)), singleton);
  std::string ordinary = ExpectedClassKeys(U8(kOrdinaryClsid), "FrameTestOrdinary", escaped);
  ordinary.insert(ordinary.find("\n\n"), "\n\"AppID\"=\"" + U8(kAppId) + "\"");
  EXPECT_EQ(ExportClassesKey(u"CLSID\\" + std::u16string(kOrdinaryClsid)), ordinary);
  EXPECT_EQ(ExportClassesKey(u"Nq2FrameTest.FrameTestTool.1"),
            "[HKEY_CLASSES_ROOT\\Nq2FrameTest.FrameTestTool.1]\n@=\"FrameTestTool Class\"\n\n"
            "[HKEY_CLASSES_ROOT\\Nq2FrameTest.FrameTestTool.1\\CLSID]\n@=\"" +
                U8(kSingletonClsid) + "\"\n\n");
  // The ProgID without a version has a CurVer subkey that names the versioned one; the versioned
  // key above has only CLSID.
  EXPECT_EQ(ExportClassesKey(u"Nq2FrameTest.FrameTestTool"),
            "[HKEY_CLASSES_ROOT\\Nq2FrameTest.FrameTestTool]\n@=\"FrameTestTool Class\"\n\n"
            "[HKEY_CLASSES_ROOT\\Nq2FrameTest.FrameTestTool\\CLSID]\n@=\"" +
                U8(kSingletonClsid) +
                "\"\n\n"
                "[HKEY_CLASSES_ROOT\\Nq2FrameTest.FrameTestTool\\CurVer]\n@=\"Nq2FrameTest.FrameTestTool.1\"\n\n");
  // The library is registered under version 1.0 with language 0, and the win64 key holds the same
  // module path as InprocServer32.
  EXPECT_EQ(ExportClassesKey(u"TypeLib\\" + std::u16string(kTypeLibrary)),
            "[HKEY_CLASSES_ROOT\\TypeLib\\" + U8(kTypeLibrary) +
                "]\n\n"
                "[HKEY_CLASSES_ROOT\\TypeLib\\" +
                U8(kTypeLibrary) +
                "\\1.0]\n@=\"Nq2FrameTestLib\"\n\n"
                "[HKEY_CLASSES_ROOT\\TypeLib\\" +
                U8(kTypeLibrary) +
                "\\1.0\\0]\n\n"
                "[HKEY_CLASSES_ROOT\\TypeLib\\" +
                U8(kTypeLibrary) + "\\1.0\\0\\win64]\n@=\"" + escaped +
                "\"\n\n"
                "[HKEY_CLASSES_ROOT\\TypeLib\\" +
                U8(kTypeLibrary) + "\\1.0\\FLAGS]\n@=\"0\"\n\n");

  // A second registration rewrites the same keys.
  ASSERT_EQ(server.Register(), S_OK);
  EXPECT_EQ(ExportClassesKey(u"CLSID\\" + std::u16string(kSingletonClsid)), singleton);

  ASSERT_EQ(server.Unregister(), S_OK);
  // ExportClassesKey also returns an empty text when the tool itself fails. The non-empty exports
  // compared above show that it works, so here empty means that the key is gone.
  for (const std::u16string& key :
       {u"AppID\\" + std::u16string(kAppId), std::u16string(u"AppID\\Nq2FrameTest.DLL"),
        u"CLSID\\" + std::u16string(kSingletonClsid), u"CLSID\\" + std::u16string(kOrdinaryClsid),
        std::u16string(u"Nq2FrameTest.FrameTestTool.1"), std::u16string(u"Nq2FrameTest.FrameTestTool"),
        std::u16string(u"Nq2FrameTest.FrameTestOrdinary"), u"TypeLib\\" + std::u16string(kTypeLibrary)})
    EXPECT_EQ(ExportClassesKey(key), "") << U8(key);
  // The shared parents stay.
  EXPECT_TRUE(win::registry::KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_CLASSES_ROOT, u"AppID"));
}

TEST(ToolServerRegistration, StateAndCleanerServers) {
  struct Server {
    const char* file;
    const char16_t* name;
    const char16_t* app_id;
    const char16_t* type_library;
    // Kept apart from `name` because it cannot be derived from it: Nq2Cleaner goes with
    // NQ2CleanerLib, in another letter case.
    const char16_t* type_library_name;
  };
  const Server servers[] = {
      {"Nq2State.dll", u"Nq2State", u"{A3E997C6-BFF2-4582-B9CB-3257925D7C33}",
       u"{E28B6C8F-A5F2-4F1C-9FF8-BECD99345E12}", u"Nq2StateLib"},
      {"Nq2Cleaner.dll", u"Nq2Cleaner", u"{C35A8A28-A82B-4D02-BEE6-0B77D7FFC384}",
       u"{72E95AD4-D67E-4765-9D02-FB163E54E93C}", u"NQ2CleanerLib"},
  };
  for (const Server& s : servers) {
    // Adds the file name to each failure message of this pass. An ASSERT that fails still ends the
    // whole test, so the servers after it are not tried.
    SCOPED_TRACE(s.file);
    // Declared inside the loop, so each server is unloaded before the next one is loaded.
    ServerLibrary server(win::FromUtf8(BuildFile(s.file).lexically_normal().string()));
    ASSERT_NE(server.module, nullptr);
    ASSERT_EQ(server.Register(), S_OK);
    const std::string name = U8(s.name);
    EXPECT_EQ(ExportClassesKey(u"AppID\\" + std::u16string(s.app_id)),
              "[HKEY_CLASSES_ROOT\\AppID\\" + U8(s.app_id) + "]\n@=\"" + name + "\"\n\n");
    // The key takes the server's name with an upper-case .DLL, although the file itself ends in
    // .dll.
    EXPECT_EQ(ExportClassesKey(u"AppID\\" + std::u16string(s.name) + u".DLL"),
              "[HKEY_CLASSES_ROOT\\AppID\\" + name + ".DLL]\n\"AppID\"=\"" + U8(s.app_id) + "\"\n\n");
    std::u16string library_name;
    // Only the library's name is read here; its full subtree, with the module path, is compared
    // for the test server above.
    EXPECT_EQ(win::registry::GetString(HKEY_CLASSES_ROOT, u"TypeLib\\" + std::u16string(s.type_library) + u"\\1.0", u"",
                                       &library_name),
              ERROR_SUCCESS);
    EXPECT_EQ(library_name, s.type_library_name);
    ASSERT_EQ(server.Unregister(), S_OK);
    EXPECT_EQ(ExportClassesKey(u"AppID\\" + std::u16string(s.app_id)), "");
    EXPECT_EQ(ExportClassesKey(u"AppID\\" + std::u16string(s.name) + u".DLL"), "");
    EXPECT_EQ(ExportClassesKey(u"TypeLib\\" + std::u16string(s.type_library)), "");
  }
}

// The test server's singleton tool and its ordinary class.
TEST(ToolServerClassObjects, SingletonAndOrdinaryClassesAndTheUnloadRule) {
  ServerLibrary server(win::FromUtf8(TestServerFile().lexically_normal().string()));
  ASSERT_NE(server.module, nullptr);
  // Called directly because ServerLibrary::ClassObject always passes a real out pointer, while the
  // checks below need a null one as well.
  auto get_class_object = server.Entry<HRESULT(REFCLSID, REFIID, void**)>("DllGetClassObject");
  void* none = nullptr;
  EXPECT_EQ(get_class_object(GUID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(get_class_object(ClsidOf(kSingletonClsid), IID_IClassFactory, nullptr), E_POINTER);

  // Declared after `server`, so these references are dropped before the library is unloaded.
  CComPtr<IClassFactory> singleton, singleton_again, ordinary;
  ASSERT_EQ(server.ClassObject(ClsidOf(kSingletonClsid), &singleton), S_OK);
  ASSERT_EQ(server.ClassObject(ClsidOf(kSingletonClsid), &singleton_again), S_OK);
  EXPECT_EQ(singleton.get(), singleton_again.get()) << "a class object is made once";
  ASSERT_EQ(server.ClassObject(ClsidOf(kOrdinaryClsid), &ordinary), S_OK);
  // Three class object references are held at this point, and the library still reports that it
  // may be unloaded. Holding a factory is therefore no protection: whoever holds one must also
  // keep the library loaded.
  EXPECT_EQ(server.CanUnloadNow(), S_OK) << "class objects alone keep nothing loaded";

  {
    // The inner block ends the life of these pointers, and of `outer` below, so that the check
    // after it sees no client of the singleton.
    CComPtr<INQ2Tool> first, second;
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_TRUE(first.IsEqualObject(second)) << "a singleton class hands out its one object";
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
    IUnknown* aggregated = nullptr;
    // Any non-null outer object will do to ask for aggregation, so the tool itself serves as one.
    CComPtr<IUnknown> outer(first.get());
    EXPECT_EQ(singleton->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
  }
  // `singleton` and `singleton_again` still hold the class object here, so it is the clients'
  // references to the tool that decide the answer.
  EXPECT_EQ(server.CanUnloadNow(), S_OK) << "the singleton's clients are gone";

  {
    CComPtr<INQ2Tool> first, second;
    ASSERT_EQ(ordinary->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(ordinary->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_FALSE(first.IsEqualObject(second)) << "an ordinary class makes a new object each time";
    first.Release();
    // One of the two objects is still alive, so the library must stay; only the release of the
    // last one lets it go.
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
    second.Release();
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
  }
  // A server lock keeps the library loaded without any object. Each TRUE must be matched by a
  // FALSE, or the library would go on answering S_FALSE.
  ASSERT_EQ(ordinary->LockServer(TRUE), S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  ASSERT_EQ(ordinary->LockServer(FALSE), S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

// The tools claim no safety for scripting: they delete registry keys and
// shred files for whoever calls them.
TEST(ToolServerClassObjects, NoSafetyOptionsAndErrorInfoForTheToolsOwnInterface) {
  ServerLibrary server(win::FromUtf8(TestServerFile().lexically_normal().string()));
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(server.ClassObject(ClsidOf(kOrdinaryClsid), &factory), S_OK);
  CComPtr<IObjectSafety> safety;
  // The tool is created through its IObjectSafety interface, and the other interfaces are then
  // asked for from the same object.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // Starting from a non-zero value shows that the call really wrote the zeros.
  DWORD supported = 7, enabled = 7;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2Tool, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  // Each option is tried alone and then both together. The same bits serve as mask and as value,
  // so each call asks to switch its options on.
  for (DWORD options : {INTERFACESAFE_FOR_UNTRUSTED_CALLER, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                        INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA})
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, options, options), E_FAIL) << options;

  CComPtr<ISupportErrorInfo> error_info;
  ASSERT_EQ(safety->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&error_info)), S_OK);
  // Error info is promised for the interface the tool class names as its own, INq2FileShredder,
  // and denied for INQ2Tool although the object can be created through that one too.
  EXPECT_EQ(error_info->InterfaceSupportsErrorInfo(IID_INq2FileShredder), S_OK);
  EXPECT_EQ(error_info->InterfaceSupportsErrorInfo(IID_INQ2Tool), S_FALSE);
  CComPtr<IDispatch> dispatch;
  EXPECT_EQ(safety->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
}

// A translation file in UTF-16LE with its byte-order mark.
void WriteTranslation(const fs::path& file, const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  // Writes the low byte before the high one: U+00E9 becomes E9 00. The comma keeps both appends
  // inside the loop body.
  for (char16_t c : text) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a test loads the library that reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ToolServerCopies : public ::testing::Test {
 protected:
  // A copy of the test server on drive C:, so that its Windows name (and the
  // translation file beside it) lies on a drive.
  std::u16string Install(const std::string& name) {
    // The copy is made through the host's path, while the returned name is the Windows one that
    // the loader is given.
    fs::path host;
    EXPECT_EQ(win::fs::HostPathOf(u"C:\\Program Files\\FrameTest", &host), 0u);
    fs::create_directories(host);
    fs::copy_file(TestServerFile(), host / (name + ".dll"), fs::copy_options::overwrite_existing);
    // The tests put the translation file into this folder, so Install must run before
    // WriteTranslation.
    m_folder = host;
    return u"C:\\Program Files\\FrameTest\\" + win::FromUtf8(name) + u".dll";
  }
  // The locale must be set before the library is loaded, because the translation is read at that
  // moment. The text is a locale identifier in hex whose low ten bits are the language: 0809 and
  // 0409 both give 9, English, while 0407 gives 7, German.
  void SetUserLocale(const char16_t* locale) {
    ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", locale),
              ERROR_SUCCESS);
  }
  static std::u16string Translate(const ServerLibrary& server, const char* source) {
    char16_t buffer[256] = {};
    auto translate = server.Entry<BOOL(const char*, char16_t*, DWORD)>("FrameTestTranslate");
    // The size counts char16_t units with the terminator. The marker text keeps a failed call
    // apart from a source text that comes back untranslated.
    if (!translate || !translate(source, buffer, 256)) return u"<failed>";
    return buffer;
  }
  // The tests share one registry, so the locale is put back to English (United States) for those
  // that follow.
  void TearDown() override { SetUserLocale(u"00000409"); }

  fs::path m_folder;
};

// Lines cut at runs of CR and LF, fields at runs of TAB, blanks around the
// quotes, escapes, a later line replacing an earlier one, another context,
// and a line of two fields that ends the load.
const std::u16string kGermanFile =
    u"#KVHOME_TRANSLATION_FILE\r\n\r\n\n"
    u"\"Done\"\t\"Fertig\"\t\"Nq2FrameTest\"\r"
    u"\"Done\"\t\t\t\"Erledigt\"\t\"Nq2FrameTest\"\n\n"
    u"\"Other\"\t\"Anders\"\t\"Nq2Cleaner\"\r\n"
    u"  \"Line\\nbreak %1\\\\\" \t \"Zeile\\nUmbruch \\\"%1\\\"\" \t \"Nq2FrameTest\"\r\n"
    u"\"Two\"\t\"Fields\"\r\n"
    u"\"After\"\t\"Danach\"\t\"Nq2FrameTest\"\r\n";

TEST_F(ToolServerCopies, TranslationOnlyForUsersWhoseLanguageIsNotEnglish) {
  const std::u16string english_path = Install("English");
  // The English user gets the same file as the German one, so an untranslated answer comes from
  // the locale and not from a missing file.
  WriteTranslation(m_folder / "English.translation", kGermanFile);
  SetUserLocale(u"00000809");  // English (United Kingdom)
  ServerLibrary english(english_path);
  ASSERT_NE(english.module, nullptr);
  EXPECT_EQ(Translate(english, "Done"), u"Done");

  // A second file name gives a second module. Loading the first path again would only return the
  // library already in memory, with its table.
  const std::u16string german_path = Install("German");
  WriteTranslation(m_folder / "German.translation", kGermanFile);
  SetUserLocale(u"00000407");
  ServerLibrary german(german_path);
  ASSERT_NE(german.module, nullptr);
  // The file has two lines for "Done" in this context, and the later one, whose fields are parted
  // by three tabs, wins.
  EXPECT_EQ(Translate(german, "Done"), u"Erledigt");
  // The file holds a backslash and an n where this source has a real line feed, and two
  // backslashes where it has one. The lookup succeeds only because the escapes are resolved in the
  // source field as well as in the translation.
  EXPECT_EQ(Translate(german, "Line\nbreak %1\\"), u"Zeile\nUmbruch \"%1\"");
  EXPECT_EQ(Translate(german, "Other"), u"Other") << "another server's context";
  EXPECT_EQ(Translate(german, "After"), u"After") << "behind the malformed line";
  EXPECT_EQ(Translate(german, "Unknown text"), u"Unknown text");
  // Each server keeps its own table.
  EXPECT_EQ(Translate(english, "Done"), u"Done");
}

TEST_F(ToolServerCopies, UnloadsWhenUnusedAndReloadsInTheSameProcess) {
  const std::u16string path = Install("Reloaded");
  // The first line lacks the # that kGermanFile begins with; both forms are accepted.
  WriteTranslation(m_folder / "Reloaded.translation",
                   u"KVHOME_TRANSLATION_FILE\r\n\"Done\"\t\"Fertig\"\t\"Nq2FrameTest\"\r\n");
  SetUserLocale(u"0000040C");  // French: any language but English
  // One full life of the library: load, translate, create a tool, release everything, unload. A
  // failed ASSERT leaves only this lambda, so the checks after the call still run.
  auto use = [&](const std::u16string& expected) {
    ServerLibrary server(path);
    ASSERT_NE(server.module, nullptr);
    // GetModuleHandleW adds no reference, so this check does not itself keep the library loaded.
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(Translate(server, "Done"), expected);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(server.ClassObject(ClsidOf(kSingletonClsid), &factory), S_OK);
    CComPtr<INQ2Tool> tool;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(&tool)), S_OK);
    LONG busy = -1;
    // The value may be anything; the call only has to reach a working tool in the freshly loaded
    // library.
    EXPECT_EQ(tool->get_BusyStatus(&busy), S_OK);
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
    // Released by hand, since the pointers would otherwise live to the end of the lambda and the
    // next check would still answer S_FALSE.
    tool.Release();
    factory.Release();
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
  };
  use(u"Fertig");
  // The second round depends on this: were the library still in memory, it would keep the old
  // table and answer "Fertig" again.
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the library was unloaded";
  WriteTranslation(m_folder / "Reloaded.translation",
                   u"KVHOME_TRANSLATION_FILE\r\n\"Done\"\t\"Termin\u00e9\"\t\"Nq2FrameTest\"\r\n");
  use(u"Termin\u00e9");  // loaded afresh: a new table read from the file
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

}  // namespace
