// The launcher count against a private session bus started for the test.
#include "platform/badge.hpp"

#include "support/env_var.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::platform {
namespace {

// The defaults stay in place when a signal lacks the key, so a missing count reads as -1 and
// cannot pass for a published 0.
struct Update {
    std::string app_uri;
    gint64 count = -1;
    bool visible = false;
};

void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
    auto* updates = static_cast<std::vector<Update>*>(data);
    Update u;
    const gchar* uri = nullptr;
    GVariant* props = nullptr;
    // "&s" lends a string owned by params, which is why it is copied and not freed; "@a{sv}" hands
    // over a new reference, which is released below.
    g_variant_get(params, "(&s@a{sv})", &uri, &props);
    u.app_uri = uri;
    g_variant_lookup(props, "count", "x", &u.count);
    // The "b" format writes a gboolean, which is an int and wider than bool, so it needs a
    // variable of its own.
    gboolean visible = FALSE;
    g_variant_lookup(props, "count-visible", "b", &visible);
    u.visible = visible;
    g_variant_unref(props);
    updates->push_back(u);
}

TEST(LauncherEntry, PublishesTheCountOnTheSessionBusAndIsSilentWithoutOne) {
    testing::EnvVar keep_bus("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    testing::EnvVar keep_runtime("XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR"));
    const testing::TempDir root("parlowen-launcher");
    testing::PrivateBus bus;
    ASSERT_EQ(bus.start(root / "bus", root / "dbus.log", {"PATH=/usr/bin:/bin"}), "");

    GMainContext* ctx = g_main_context_new();
    // GDBus delivers signals to the context that is thread-default at subscription. Pushing ctx
    // first means on_update runs only while this thread iterates ctx, so updates needs no lock.
    g_main_context_push_thread_default(ctx);
    GError* error = nullptr;
    // A connection made from an address does not register with the bus by itself; the message-bus
    // flag makes it do so.
    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(listener, nullptr) << (error ? error->message : "");
    std::vector<Update> updates;
    guint sub = g_dbus_connection_signal_subscribe(listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                                   nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &updates,
                                                   nullptr);
    // A round trip on the same connection: the bus has the match rule before anything is sent.
    GVariant* id = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);

    // No bus to be found: nothing is sent, nothing fails.
    const std::filesystem::path empty_runtime = root / "run";
    std::filesystem::create_directories(empty_runtime);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", empty_runtime.c_str(), 1);
    // If this call did reach the listener, its 5 would arrive ahead of the 3 and the checks below
    // would fail.
    set_launcher_count(5);

    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    set_launcher_count(3);
    // Zero is published as well, with the count marked as not visible, so that a number shown
    // earlier disappears.
    set_launcher_count(0);

    // Bounded wait for the two signals; the bound is a safety net, not an assertion on time.
    const gint64 give_up = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
    while (updates.size() < 2 && g_get_monotonic_time() < give_up) g_main_context_iteration(ctx, FALSE);

    // Fatal, because the lines below index both elements and the wait may have run out.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].app_uri, "application://parlowen.desktop");
    EXPECT_EQ(updates[0].count, 3);
    EXPECT_TRUE(updates[0].visible);
    EXPECT_EQ(updates[1].count, 0);
    EXPECT_FALSE(updates[1].visible);

    // The subscription holds a pointer to updates, so it ends before that vector goes out of
    // scope.
    g_dbus_connection_signal_unsubscribe(listener, sub);
    g_object_unref(listener);
    // The context must be popped on the thread that pushed it, and before this function gives up
    // its reference.
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

}  // namespace
}  // namespace parlowen::platform
