// A small notification-area manager for the screen tests, as a desktop
// runs one: it owns the screen's system-tray selection, announces itself
// to the clients (a MANAGER message on the root window) and docks every
// icon that asks into a window of its own (the XEmbed protocol), so that
// a program's tray icon, its menu and its balloons are real X windows.
// It prints "ready" once it owns the selection and "docked <window>" for
// each icon it takes, and runs until its X server goes or it is ended.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The system-tray and XEmbed protocols' numbers.
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kEmbeddedNotify = 0;
constexpr uint32_t kXembedVersion = 0;
constexpr uint16_t kIconSize = 24;

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void SendClientMessage(xcb_connection_t* connection, xcb_window_t to, xcb_atom_t type, uint32_t event_mask,
                       const uint32_t (&data)[5], xcb_window_t about) {
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = about;
  message.type = type;
  for (int i = 0; i < 5; ++i) message.data.data32[i] = data[i];
  xcb_send_event(connection, 0, to, event_mask, reinterpret_cast<const char*>(&message));
}

}  // namespace

int main() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "tray host: no X server\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;

  const xcb_atom_t selection = Atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
  const xcb_atom_t manager = Atom(connection, "MANAGER");
  const xcb_atom_t opcode = Atom(connection, "_NET_SYSTEM_TRAY_OPCODE");
  const xcb_atom_t xembed = Atom(connection, "_XEMBED");
  const xcb_atom_t orientation = Atom(connection, "_NET_SYSTEM_TRAY_ORIENTATION");
  const xcb_atom_t visual = Atom(connection, "_NET_SYSTEM_TRAY_VISUAL");

  // The area: a strip at the screen's bottom right that the icons fill
  // from the left.
  const uint16_t width = 8 * kIconSize, height = kIconSize;
  const xcb_window_t tray = xcb_generate_id(connection);
  const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_create_window(
      connection, XCB_COPY_FROM_PARENT, tray, screen->root, static_cast<int16_t>(screen->width_in_pixels - width),
      static_cast<int16_t>(screen->height_in_pixels - height), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const uint32_t horizontal = 0;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, tray, orientation, XCB_ATOM_CARDINAL, 32, 1, &horizontal);
  const uint32_t visual_id = screen->root_visual;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, tray, visual, XCB_ATOM_VISUALID, 32, 1, &visual_id);
  xcb_map_window(connection, tray);

  xcb_set_selection_owner(connection, tray, selection, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner != nullptr && owner->owner == tray;
  std::free(owner);
  if (!owned) {
    std::fprintf(stderr, "tray host: another manager owns the tray\n");
    return 1;
  }
  SendClientMessage(connection, screen->root, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                    {XCB_CURRENT_TIME, selection, tray, 0, 0}, screen->root);
  xcb_flush(connection);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == opcode && message->data.data32[1] == kRequestDock) {
        const xcb_window_t icon = message->data.data32[2];
        const uint32_t geometry[] = {static_cast<uint32_t>(docked * kIconSize), 0, kIconSize, kIconSize};
        xcb_reparent_window(connection, icon, tray, static_cast<int16_t>(geometry[0]), 0);
        xcb_configure_window(
            connection, icon,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
        xcb_map_window(connection, icon);
        SendClientMessage(connection, icon, xembed, XCB_EVENT_MASK_NO_EVENT,
                          {XCB_CURRENT_TIME, kEmbeddedNotify, 0, tray, kXembedVersion}, icon);
        xcb_flush(connection);
        ++docked;
        std::printf("docked %u\n", icon);
        std::fflush(stdout);
      }
    }
    std::free(event);
  }
  xcb_disconnect(connection);
  return 0;
}
