// The launcher-entry count over D-Bus. Docks and taskbars (GNOME's docks, KDE Plasma, Budgie,
// Unity and others) listen for com.canonical.Unity.LauncherEntry.Update and match the entry to
// our desktop file by its application URI.
#include "platform/badge.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace parlowen::platform {

namespace {

constexpr const char* kAppUri = "application://parlowen.desktop";
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/parlowen";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

// The session bus that is already there, or "" when there is none. GIO's own lookup would
// fall back to autolaunching a bus through the X display, starting a daemon for a badge.
std::string session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr && *env != '\0') return env;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || *runtime_dir == '\0') return {};
    std::string socket = std::string(runtime_dir) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

std::mutex g_mu;
GDBusConnection* g_connection = nullptr;  // guarded by g_mu

// A connection of our own rather than GIO's shared one: docks drop an entry when the name that
// sent it leaves the bus, so it must live as long as the process; and unlike the shared one it
// does not end the process when the bus goes away.
GDBusConnection* connection() {
    if (g_connection != nullptr && !g_dbus_connection_is_closed(g_connection)) return g_connection;
    g_clear_object(&g_connection);
    std::string address = session_bus_address();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    g_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    return g_connection;
}

}  // namespace

void set_launcher_count(std::uint32_t count) {
    std::lock_guard lock(g_mu);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    GError* error = nullptr;
    g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, kInterface, "Update",
                                  g_variant_new("(sa{sv})", kAppUri, &props), &error);
    g_clear_error(&error);
}

}  // namespace parlowen::platform
