/*
 * Starts GTK once for the process, surrounds each test with a host and an application, and lets
 * tests talk to a page synchronously. Waits go through spin_until, which turns the default main
 * context, so GTK and WebKit callbacks run inside them. A posted command passes from post through
 * post_body and in_page into a PageCall, and reply_text unwraps what comes back.
 */
#include "gtk_fixture.hpp"

#include <glib/gstdio.h>

#include <filesystem>

namespace parlowen::testing {

namespace {

class GtkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run these tests under Xvfb (see register.cmake)";
    }
};

// Runs during static initialisation, so the environment is registered before the tests start;
// GoogleTest takes ownership of it.
[[maybe_unused]] const auto* const gtk_environment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with zero
// seconds. The 2 ms sleep comes only when no event was dispatched, and a slow `done` can overrun
// the limit.
bool spin_until(const std::function<bool()>& done, int seconds) {
    const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

TempDir::TempDir() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("parlowen-gtk-XXXXXX", &error);
    if (dir == nullptr) {
        ADD_FAILURE() << "no temp dir: " << error->message;
        g_clear_error(&error);
        return;
    }
    path_ = dir;
    g_free(dir);
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

PageCall::PageCall(WebKitWebView* view, const std::string& body) : state_(std::make_shared<State>()) {
    // The body is pasted in on the same line, so it must not end in a // comment, which would
    // swallow the closing brackets.
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return 'throw: ' + String(e); }";
    // The callback gets its own heap-held share of the state, so a reply arriving after result()
    // timed out and the PageCall is gone still writes to live memory.
    auto* keep = new std::shared_ptr<State>(state_);
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // Exceptions thrown while the body runs are caught in the page; a body that does not
            // parse ends up here instead.
            if (value == nullptr) {
                (*state)->value = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            } else {
                gchar* text = jsc_value_to_string(value);
                (*state)->value = text != nullptr ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            (*state)->done = true;
        },
        keep);
}

std::string PageCall::result() {
    if (!spin_until([&] { return state_->done; })) return "timeout";
    return state_->value;
}

std::string in_page(WebKitWebView* view, const std::string& body) { return PageCall(view, body).result(); }

// `cmd` is quoted as JSON, but `args_json` goes in as script source, so an object literal such as
// {title: "t"} works too.
std::string post_body(const std::string& cmd, const std::string& args_json) {
    return "return await window.webkit.messageHandlers.parlowen.postMessage(JSON.stringify({cmd: " +
           nlohmann::json(cmd).dump() + ", args: " + args_json + "}));";
}

host::gtk::HostOptions DesktopHostTest::options() {
    host::gtk::HostOptions o;
    o.data_dir = dir_->path() + "/data/Parlowen";
    o.cache_dir = dir_->path() + "/cache/Parlowen";
    o.on_last_window_closed = [this] { last_window_closed_ = true; };
    o.open_url = [this](const std::string& url) -> Status {
        opened_.push_back(url);
        return {};
    };
    return o;
}

void DesktopHostTest::SetUp() {
    dir_ = std::make_unique<TempDir>();
    main_ = std::make_unique<host::gtk::MainThread>();
    runtime_ = std::make_unique<core::Runtime>(2, 1);
    host_ = std::make_unique<host::gtk::DesktopHost>(*main_, options());
    app_ = std::make_unique<app::App>(*runtime_, *host_);
    host_->attach(*app_);
    app::setup_app(*app_);
    host_->start_serving();
}

// The loop must turn until the host lists no windows before anything is freed. The application was
// built on references to the runtime and the host, so it goes first.
void DesktopHostTest::TearDown() {
    host_->destroy_all();
    spin_until([&] { return host_->window_labels().empty(); });
    main_->close();
    runtime_->shutdown();
    app_.reset();
    host_.reset();
    runtime_.reset();
    main_.reset();
    dir_.reset();
}

void DesktopHostTest::open(const std::string& label, const std::string& url) {
    app::WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = "Parlowen";
    spec.min_width = 820;
    spec.min_height = 520;
    Status st = host_->create_window(spec);
    ASSERT_TRUE(st.ok()) << st.error();
    WebKitWebView* v = view(label);
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(v); })) << "page of " << label << " never loaded";
    // The expected value carries quotes because in_page returns the string JSON-stringified.
    ASSERT_TRUE(spin_until([&] { return in_page(v, "return document.readyState") == "\"complete\""; }));
}

WebKitWebView* DesktopHostTest::view(const std::string& label) { return host_->web_view(label); }

GtkWindow* DesktopHostTest::window(const std::string& label) {
    WebKitWebView* v = view(label);
    return v != nullptr ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(v))) : nullptr;
}

std::string DesktopHostTest::post(const std::string& label, const std::string& cmd, const std::string& args_json) {
    return reply_text(in_page(view(label), post_body(cmd, args_json)));
}

// Parsing does not throw: "timeout" or "throw: ..." is not JSON and comes back unchanged, so a
// failed comparison shows the cause.
std::string reply_text(const std::string& page_result) {
    auto parsed = nlohmann::json::parse(page_result, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : page_result;
}

}  // namespace parlowen::testing
