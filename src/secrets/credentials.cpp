// The Secret Service is reached through libsecret's SecretService calls only, never through
// its password helpers: those may pick libsecret's file backend, and a secret must never land
// in a file of ours when no service answers.
//
// A session without a Secret Service (no session bus, as on a plain console or over SSH, or a
// bus on which nothing provides one) stores nothing: reading finds no secret, so a saved
// server connects without one (a password server then asks for it), deleting has nothing to
// do, and only saving fails, with a text that names the missing service.
#include "secrets/credentials.hpp"

#include "core/files.hpp"
#include "core/unicode.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <variant>

namespace parlowen::secrets {

void wipe(std::string& s) noexcept { core::wipe_buffer(s); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // A moving assignment may hand our old buffer to `other`: clear it first.
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretText::~SecretText() { wipe(text_); }

std::optional<std::size_t> utf16_units(std::string_view s) {
    std::size_t units = 0;
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = core::decode_utf8(s, i, cp);
        if (len == 0) return std::nullopt;
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

namespace {

constexpr const char* kServiceName = "Parlowen";

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The store's reason, without the D-Bus error name that a remote error carries. Frees `err`.
std::string take_reason(GError* err) {
    if (err == nullptr) return "unknown error";
    if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
    std::string text = err->message != nullptr ? err->message : "unknown error";
    g_error_free(err);
    return text;
}

// An id that cannot be an attribute value: too long for the product's store, or not a text
// that D-Bus can carry (it must be UTF-8 without NUL).
Status check_server_id(std::string_view id) {
    if (id.size() > kMaxServerIdBytes) return fail("keyring: the server id is longer than 513 bytes");
    if (id.find('\0') != std::string_view::npos) return fail("keyring: the server id contains a NUL character");
    if (!utf16_units(id)) return fail("keyring: the server id is not valid UTF-8 text");
    return {};
}

// The entry's only attributes. No schema is passed to libsecret, so it adds no "xdg:schema"
// attribute when storing nor matches one when searching: an entry is found by service and
// user alone, whoever wrote it. `user` must outlive the table, which only points at it.
AttributesPtr attributes_of(const std::string& user) {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kServiceName));
    g_hash_table_insert(t, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return AttributesPtr(t);
}

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

// Why this session has no Secret Service (no session bus, or nothing on it that provides one).
struct NoService {
    std::string why;
};

// Errors of reaching the service that mean there is none: nothing owns its name and nothing can
// be started for it, or what should have started failed to.
bool means_no_service(const GError* err) {
    if (err == nullptr || err->domain != G_DBUS_ERROR) return false;
    switch (err->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

// Whether the bus has the service's name or can start something for it. A bus that cannot
// answer (an error) counts as having it: libsecret then reports what is wrong.
bool bus_provides_secrets(GDBusConnection* bus) {
    auto ask = [bus](const char* method, GVariant* args, const GVariantType* type) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    };
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    } else {
        return true;
    }
    GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (names == nullptr) return true;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_loop(iter, "&s", &name)) found = g_strcmp0(name, kSecretsBusName) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

// The Secret Service; NoService when the session has none (which is not an error of the store:
// it means nothing is stored); an error text when the service is there and fails.
Result<std::variant<ServicePtr, NoService>> connect_service() {
    using Found = std::variant<ServicePtr, NoService>;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) return Found(NoService{"no D-Bus session bus (" + take_reason(err) + ")"});
    const bool provided = bus_provides_secrets(bus);
    g_object_unref(bus);
    if (!provided) return Found(NoService{"nothing on the D-Bus session bus provides " + std::string(kSecretsBusName)});
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (service == nullptr) {
        if (means_no_service(err)) return Found(NoService{kSecretsBusName + std::string(" did not start (") + take_reason(err) + ")"});
        return fail(take_reason(err));
    }
    return Found(ServicePtr(service));
}

std::string no_service_text(const NoService& none) {
    return "no Secret Service is available to keep it: " + none.why + "; the secret was not saved";
}

// Whether a store failed because of the keyring's state rather than a fault: it has no
// default collection (nothing made one, and none could be made without asking the user), or
// that collection is locked (and was not unlocked). The service's own text for these names
// an object path or a locked collection, which tells the user little.
bool default_collection_unusable(SecretService* service) {
    GError* err = nullptr;
    SecretCollection* found =
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
    if (err != nullptr) {
        g_error_free(err);
        return false;  // cannot tell: the service's own reason stands
    }
    if (found == nullptr) return true;
    const bool locked = secret_collection_get_locked(found) != FALSE;
    g_object_unref(found);
    return locked;
}

// libsecret hands the buffer of a value to a destroy function without its length, so the
// length travels in front of the bytes; the buffer is wiped before it is freed.
void wipe_and_free(gpointer secret) {
    auto* base = static_cast<char*>(secret) - sizeof(std::size_t);
    std::size_t length;
    std::memcpy(&length, base, sizeof length);
    explicit_bzero(base, sizeof length + length + 1);
    g_free(base);
}

ValuePtr value_of(std::string_view secret) {
    auto* base = static_cast<char*>(g_malloc(sizeof(std::size_t) + secret.size() + 1));
    const std::size_t length = secret.size();
    std::memcpy(base, &length, sizeof length);
    char* bytes = base + sizeof length;
    if (length > 0) std::memcpy(bytes, secret.data(), length);
    bytes[length] = '\0';
    return ValuePtr(secret_value_new_full(bytes, static_cast<gssize>(length), "text/plain", wipe_and_free));
}

}  // namespace

Result<std::optional<SecretText>> read_secret(std::string_view server_id) {
    if (Status s = check_server_id(server_id); !s) return std::move(s).take_error();
    auto found = connect_service();
    if (!found) return fail("keyring get: " + found.error());
    // Without a Secret Service nothing can have been stored.
    if (std::holds_alternative<NoService>(*found)) return std::optional<SecretText>();
    const ServicePtr& service = std::get<ServicePtr>(*found);

    const std::string user(server_id);
    auto attributes = attributes_of(user);
    GError* err = nullptr;
    ValuePtr value(secret_service_lookup_sync(service.get(), nullptr, attributes.get(), nullptr, &err));
    if (err != nullptr) return fail("keyring get: " + take_reason(err));
    if (!value) return std::optional<SecretText>();

    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view stored(bytes, length);
    // Written by another program: we hand out text only.
    if (!utf16_units(stored)) return fail("keyring get: the stored secret is not valid UTF-8 text");
    return std::optional<SecretText>(SecretText(stored));
}

Status write_secret(std::string_view server_id, std::string_view secret) {
    if (Status s = check_server_id(server_id); !s) return s;
    const auto units = utf16_units(secret);
    if (!units) return fail("keyring set: the secret is not valid UTF-8 text");
    if (*units > kMaxSecretUtf16Units) return fail("keyring set: the secret is longer than 1280 UTF-16 code units");
    auto found = connect_service();
    if (!found) return fail("keyring set: " + found.error());
    if (const auto* none = std::get_if<NoService>(&*found)) return fail("keyring set: " + no_service_text(*none));
    const ServicePtr& service = std::get<ServicePtr>(*found);

    const std::string user(server_id);
    const std::string label = user + "." + kServiceName;
    auto attributes = attributes_of(user);
    ValuePtr value = value_of(secret);
    GError* err = nullptr;
    // Replaces an item with the same attributes in the same call.
    const gboolean stored = secret_service_store_sync(service.get(), nullptr, attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                                      nullptr, &err);
    if (!stored) {
        if (default_collection_unusable(service.get())) {
            g_error_free(err);
            return fail("keyring set: the keyring is locked or has no default collection; the secret was not saved");
        }
        return fail("keyring set: " + take_reason(err));
    }
    return {};
}

Status delete_secret(std::string_view server_id) {
    if (Status s = check_server_id(server_id); !s) return s;
    auto found = connect_service();
    if (!found) return fail("keyring delete: " + found.error());
    if (std::holds_alternative<NoService>(*found)) return {};  // nothing was stored
    const ServicePtr& service = std::get<ServicePtr>(*found);

    const std::string user(server_id);
    auto attributes = attributes_of(user);
    GError* err = nullptr;
    // Locked items are unlocked first: skipping them would leave the secret behind while
    // reporting success.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    GList* items = secret_service_search_sync(service.get(), nullptr, attributes.get(), flags, nullptr, &err);
    if (err != nullptr) return fail("keyring delete: " + take_reason(err));

    Status result;
    for (GList* it = items; it != nullptr && result.ok(); it = it->next) {
        if (!secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, &err)) {
            result = fail("keyring delete: " + take_reason(err));
        }
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

}  // namespace parlowen::secrets
