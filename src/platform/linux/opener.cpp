#include "platform/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace parlowen::platform {

namespace {

std::string take_message(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// file:// URI of the path, percent-encoded by GIO so any bytes survive.
std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    // A file manager that is installed but not running is started by the bus; a few seconds
    // covers that without hanging the caller when the name is owned but never answers.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

Status open_with_default_app(const std::filesystem::path& path) {
    const std::string uri = file_uri(path);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(take_message(error, "no application could open the path"));
    return {};
}

Status reveal_in_file_manager(const std::filesystem::path& item) {
    if (show_items(file_uri(item))) return {};
    const std::filesystem::path folder = item.has_parent_path() ? item.parent_path() : std::filesystem::path(".");
    return open_with_default_app(folder);
}

}  // namespace parlowen::platform
