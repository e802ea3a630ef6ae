// The real update server (Nq2AutoUpd.exe, started by COM) on a real X
// server: a check against a local update site that has a newer version
// shows the progress window and the offer dialog on the screen, drawn by
// the server's own process; the picture is grabbed from the screen and
// kept; Escape pressed in the offer (a key event sent through the X server
// to the offer's window) means "not now": both windows go and no package
// is fetched or started.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "Nq2AutoUpd.h"
#include "autoupdate/common/tests/UpdateSiteFiles.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/process.h"
#include "win/registry.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr char kTitle[] = "Ostrel Software Auto Update";
constexpr int kShowLimitMs = 60000;
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;

// Another process's windows as the X server has them: the mapped top-level
// windows with a title, and a key pressed in one of them.
class CXScreen {
 public:
  CXScreen() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_utf8_name = Atom("_NET_WM_NAME");
  }
  ~CXScreen() { xcb_disconnect(m_connection); }
  CXScreen(const CXScreen&) = delete;
  CXScreen& operator=(const CXScreen&) = delete;

  bool Ready() const { return m_root != 0; }

  struct Window {
    xcb_window_t id;
    QRect rect;
  };
  std::vector<Window> Titled(const QByteArray& title) {
    std::vector<Window> found;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      const xcb_window_t window = children[i];
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (!viewable || Title(window) != title) continue;
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
      if (geometry) found.push_back({window, QRect(geometry->x, geometry->y, geometry->width, geometry->height)});
      free(geometry);
    }
    free(tree);
    return found;
  }

  // A press and a release of the key, as the keyboard would send them.
  bool PressKey(xcb_window_t window, xcb_keysym_t keysym) {
    const xcb_keycode_t code = KeyCode(keysym);
    if (code == 0) return false;
    for (uint8_t type : {uint8_t{XCB_KEY_PRESS}, uint8_t{XCB_KEY_RELEASE}}) {
      xcb_key_press_event_t event{};
      event.response_type = type;
      event.detail = code;
      event.root = m_root;
      event.event = window;
      event.same_screen = 1;
      xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                     reinterpret_cast<const char*>(&event));
    }
    return xcb_flush(m_connection) > 0;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
  }

  QByteArray Title(xcb_window_t window) {
    for (xcb_atom_t name : {m_utf8_name, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          m_connection, xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      QByteArray title;
      if (reply)
        title =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
      free(reply);
      if (!title.isEmpty()) return title;
    }
    return {};
  }

  xcb_keycode_t KeyCode(xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
    if (!mapping) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t code = 0;
    for (int i = 0; i < count * mapping->keysyms_per_keycode && code == 0; ++i)
      if (keysyms[i] == keysym)
        code = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    free(mapping);
    return code;
  }

  xcb_connection_t* m_connection;
  xcb_window_t m_root = 0;
  xcb_atom_t m_utf8_name = 0;
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowLimitMs);
  while (!done() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

}  // namespace

class UpdateServerDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void EscapeInTheServersOfferMeansNotNow();

 private:
  std::optional<TestPrefix> m_prefix;
};

void UpdateServerDisplayTest::initTestCase() {
  m_prefix.emplace("autoupd-server-display");
  QCOMPARE(win::registry::InitializeMachine(), 0);
  QCOMPARE(win::fs::InitializeDrives(), 0u);
  QCOMPARE(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
  QCOMPARE(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/RegServer"}), 0);
  QVERIFY(WriteInstalledVersion(100));
  QVERIFY(WriteUpdateSite(m_prefix->root() / "site", 101));
  qputenv("AUTOUPD_TEST_RECORD", QByteArray::fromStdString((m_prefix->root() / "record.txt").string()));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void UpdateServerDisplayTest::cleanupTestCase() {
  CoUninitialize();
  RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/UnregServer"});
  // The prefix goes once the server has ended after its last client.
  WaitUntil([] {
    DWORD ids[64] = {}, bytes = 0;
    return !EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD);
  });
  m_prefix.reset();
}

void UpdateServerDisplayTest::EscapeInTheServersOfferMeansNotNow() {
  CXScreen screen;
  QVERIFY(screen.Ready());
  LocalHttpSite site(m_prefix->root() / "site");
  QVERIFY(site.ready());
  QVERIFY(WriteUpdateSettings(site.port(), false));

  {
    CComPtr<INQ2AutoUpdInterface> updater;
    QCOMPARE(updater.CoCreateInstance(CLSID_NQ2AutoUpdInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComPtr<INQ2AutoUpdIniInterface> settings;
    QCOMPARE(settings.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    QCOMPARE(settings->Load(CComBSTR(u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\")), S_OK);
    VARIANT ids;
    VariantInit(&ids);
    ids.vt = VT_ARRAY | VT_I4;
    ids.parray = SafeArrayCreateVector(VT_I4, 0, 0);
    QCOMPARE(updater->CheckForUpdate(settings, ids), S_OK);
    VariantClear(&ids);
  }

  // Both windows on the screen: the progress window and, in front, the
  // smaller offer.
  std::vector<CXScreen::Window> shown;
  QVERIFY2(WaitUntil([&] { return (shown = screen.Titled(kTitle)).size() == 2; }), "the two windows never showed");
  const auto offer = std::min_element(shown.begin(), shown.end(),
                                      [](const auto& a, const auto& b) { return a.rect.height() < b.rect.height(); });
  const QRect both = shown[0].rect.united(shown[1].rect);
  // Painted once the server's Qt thread has had its turn: the offer's
  // margin has the dialogs' background.
  const QColor background = QGuiApplication::palette().window().color();
  QImage picture;
  QColor margin;
  const bool painted = WaitUntil([&] {
    picture = ScreenAreaShot(both.adjusted(-10, -10, 10, 10), u"autoupdate-server"_qs, u"server-run"_qs);
    margin = picture.isNull() ? QColor() : picture.pixelColor(offer->rect.topLeft() - both.topLeft() + QPoint(12, 12));
    return SameColour(margin, background, 8);
  });
  QVERIFY2(painted, qPrintable(ColourText(margin) + u" "_qs + ColourText(background)));

  QVERIFY(screen.PressKey(offer->id, kEscapeKeysym));
  QVERIFY2(WaitUntil([&] { return screen.Titled(kTitle).empty(); }), "the windows stayed");
  // Not now: nothing was fetched or started.
  QCOMPARE(QString::fromStdString(ReadFileBytes(m_prefix->root() / "record.txt")), QString());
}

CALVORIX_SCREEN_TEST_MAIN(UpdateServerDisplayTest)
#include "UpdateServerDisplayTest.moc"
