// Desktop notifications go to the freedesktop notification service on the session bus; the
// tests' private bus has none until the test provides one, whatever the machine has installed.
#include "gtk_fixture.hpp"

#include <gio/gio.h>

namespace parlowen::testing {
namespace {

// GDBus checks incoming calls against this description before on_call sees them, so the argument
// types of Notify here must stay in step with the format string that unpacks them there.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// A notification service on a connection of its own, recording what it is asked to show.
class FakeNotificationService {
public:
    // Opens a private connection instead of the process's shared one, so the destructor can close
    // it without cutting off other users of the bus. The object is registered before the name is
    // requested, so whoever sees the name owned finds the object already there. Calls are
    // dispatched from the main context, so on_call runs only while the test turns the loop, as
    // post does while waiting.
    FakeNotificationService() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (bus_ == nullptr) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 code = 0;
            g_variant_get(reply, "(u)", &code);
            // With DO_NOT_QUEUE the bus refuses at once if another connection holds the name. The
            // code is then not 1 and `owned_` stays false, as it does when the connection or the
            // call fails.
            owned_ = code == 1;
            g_variant_unref(reply);
        }
    }
    // The registration holds a raw pointer to this object, so it is removed before the object goes
    // away. Closing the connection also makes the bus release the name.
    ~FakeNotificationService() {
        if (bus_ == nullptr) return;
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bool owned() const { return owned_; }

    struct Shown {
        std::string app, summary, body;
    };
    std::vector<Shown> shown;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationService*>(data);
        if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
            return;
        }
        const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
        // The & strings are borrowed from `params` and stay valid only as long as it does, so
        // push_back copies them into Shown. Each nullptr skips one value: after `app` come the
        // unsigned number and a string, then `summary` and `body`, then the array, the dictionary
        // and the integer.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr, nullptr);
        self->shown.push_back({app, summary, body});
        // The call is recorded before it is answered, so a caller that has the reply can rely on
        // the entry in `shown`. The id is the same for each call.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    bool owned_ = false;
};

// The order matters: the denied case needs a bus without the service, so the fake is created only
// after those checks. From then on the same page, without a reload, must see the permission as
// granted.
TEST_F(DesktopHostTest, NotificationsGoToTheServiceOnTheSessionBus) {
    open("sftp-probe", "index.html?sftp=probe");
    // No service on the bus: nothing is granted, and showing fails with the bus's reason.
    EXPECT_EQ(post("sftp-probe", "plugin:notification|permission"), R"({"ok":"denied"})");
    const std::string failed = post("sftp-probe", "plugin:notification|notify", R"({title: "t"})");
    EXPECT_TRUE(failed.starts_with(R"({"err":"notify: )")) << failed;

    FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    for (const char* op : {"plugin:notification|permission", "plugin:notification|request_permission"}) {
        EXPECT_EQ(post("sftp-probe", op), R"({"ok":"granted"})") << op;
    }
    EXPECT_EQ(post("sftp-probe", "plugin:notification|notify", R"({title: "Agent done", body: "pane 2"})"),
              R"({"ok":null})");
    EXPECT_EQ(post("sftp-probe", "plugin:notification|notify", R"({title: "No body"})"), R"({"ok":null})");
    // A fatal check, because the lines below index both entries. The failed attempt made before
    // the service existed must not appear among them.
    ASSERT_EQ(service.shown.size(), 2u);
    EXPECT_EQ(service.shown[0].app, "Parlowen");
    EXPECT_EQ(service.shown[0].summary, "Agent done");
    EXPECT_EQ(service.shown[0].body, "pane 2");
    // A notification posted without a body still reaches the service, with an empty string in its
    // place, whereas a missing title is refused with an error naming it.
    EXPECT_EQ(service.shown[1].body, "");
    EXPECT_TRUE(post("sftp-probe", "plugin:notification|notify", "{}").starts_with(R"({"err":"invalid args `title`)"));
}

}  // namespace
}  // namespace parlowen::testing
