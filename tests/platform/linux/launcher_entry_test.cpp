// The launcher count against a private session bus started for the test.
#include "platform/badge.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::platform {
namespace {

struct Update {
    std::string app_uri;
    gint64 count = -1;
    bool visible = false;
};

// dbus-daemon forks into the background and prints its address and pid; it is ended by pid.
class PrivateBus {
public:
    PrivateBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1", "r");
        if (out == nullptr) return;
        char line[512];
        if (std::fgets(line, sizeof line, out) != nullptr) address_ = trim(line);
        if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }
    bool running() const { return !address_.empty() && pid_ > 0; }

private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    std::string address_;
    int pid_ = 0;
};

// Puts an environment variable back as it was when the test ends.
class EnvRestore {
public:
    explicit EnvRestore(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        if (v != nullptr) old_ = v;
    }
    ~EnvRestore() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
    auto* updates = static_cast<std::vector<Update>*>(data);
    Update u;
    const gchar* uri = nullptr;
    GVariant* props = nullptr;
    g_variant_get(params, "(&s@a{sv})", &uri, &props);
    u.app_uri = uri;
    g_variant_lookup(props, "count", "x", &u.count);
    gboolean visible = FALSE;
    g_variant_lookup(props, "count-visible", "b", &visible);
    u.visible = visible;
    g_variant_unref(props);
    updates->push_back(u);
}

TEST(LauncherEntry, PublishesTheCountOnTheSessionBusAndIsSilentWithoutOne) {
    EnvRestore keep_bus("DBUS_SESSION_BUS_ADDRESS");
    EnvRestore keep_runtime("XDG_RUNTIME_DIR");
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";

    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* error = nullptr;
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
    const std::filesystem::path empty_runtime =
        std::filesystem::temp_directory_path() / ("parlowen-rt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty_runtime);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", empty_runtime.c_str(), 1);
    set_launcher_count(5);

    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    set_launcher_count(3);
    set_launcher_count(0);

    // Bounded wait for the two signals; the bound is a safety net, not an assertion on time.
    const gint64 give_up = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (updates.size() < 2 && g_get_monotonic_time() < give_up) g_main_context_iteration(ctx, FALSE);

    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].app_uri, "application://parlowen.desktop");
    EXPECT_EQ(updates[0].count, 3);
    EXPECT_TRUE(updates[0].visible);
    EXPECT_EQ(updates[1].count, 0);
    EXPECT_FALSE(updates[1].visible);

    g_dbus_connection_signal_unsubscribe(listener, sub);
    g_object_unref(listener);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    std::filesystem::remove_all(empty_runtime);
}

}  // namespace
}  // namespace parlowen::platform
