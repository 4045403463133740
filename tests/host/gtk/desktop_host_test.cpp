// The real desktop host with the real embedded page, under Xvfb: the bridge both ways, the
// window rules, the host's own operations and the navigation lock.
#include "gtk_fixture.hpp"

#include "core/version.hpp"
#include "host/bridge.hpp"

#include <algorithm>
#include <thread>

namespace parlowen::testing {
namespace {

using nlohmann::json;

// Records every event the page's hook receives, even when the page installs its own hook
// later: the page's assignment lands behind the recorder.
constexpr const char* kRecordEvents = R"(
  window.__seen = [];
  let inner = window.__parlowenEvent;
  Object.defineProperty(window, '__parlowenEvent', {
    configurable: true,
    get() { return (m) => { window.__seen.push(JSON.parse(m)); if (inner) inner(m); }; },
    set(f) { inner = f; },
  });
  return true;)";

// Records every event in place of the page: the page's own hook never hears them. For calls
// whose answer the page would otherwise give itself, such as a close request.
constexpr const char* kTakeEvents = R"(
  window.__seen = [];
  Object.defineProperty(window, '__parlowenEvent', {
    configurable: true,
    get() { return (m) => { window.__seen.push(JSON.parse(m)); }; },
    set(f) {},
  });
  return true;)";

std::vector<json> seen_events(WebKitWebView* view) {
    auto seen = json::parse(reply_text(in_page(view, "return JSON.stringify(window.__seen || [])")), nullptr, false);
    return seen.is_array() ? seen.get<std::vector<json>>() : std::vector<json>{};
}

// A file-manager window: its page has no business with the folder given at start-up, so the
// only one taking it here is the test.
constexpr const char* kProbe = "sftp-probe";
constexpr const char* kProbeUrl = "index.html?sftp=probe";

TEST_F(DesktopHostTest, PageCallsReachTheApplicationAndGetItsAnswer) {
    open(kProbe, kProbeUrl);
    // The page's module script (with `crossorigin`) ran under the scheme's CSP: it mounted.
    EXPECT_TRUE(spin_until([&] {
        return in_page(view(kProbe), "return document.getElementById('root').childElementCount > 0") == "true";
    }));

    EXPECT_EQ(post(kProbe, "take_initial_cwd"), R"({"ok":null})");
    app_->initial_cwd().store("X");
    EXPECT_EQ(post(kProbe, "take_initial_cwd"), R"({"ok":"X"})");
    EXPECT_EQ(post(kProbe, "take_initial_cwd"), R"({"ok":null})");

    EXPECT_EQ(post(kProbe, "no_such_command"), host::encode_reply(std::nullopt, false, app::command_not_found("no_such_command")));
    EXPECT_EQ(post(kProbe, "plugin:app|version"), R"({"ok":")" + std::string(core::version) + R"("})");
    EXPECT_EQ(post(kProbe, "plugin:no|such_op"),
              host::encode_reply(std::nullopt, false, app::command_not_found("plugin:no|such_op")));

    // Messages that are not {cmd, args} JSON are refused, not dropped.
    for (const char* bad : {"42", "'not json'", "JSON.stringify({args: {}})"}) {
        const std::string reply = reply_text(
            in_page(view(kProbe), std::string("return await window.webkit.messageHandlers.parlowen.postMessage(") + bad + ")"));
        EXPECT_TRUE(reply.starts_with(R"({"err":"invalid message)")) << bad << " -> " << reply;
    }

    // Bounded in size, and a record nested 150,000 levels deep is an argument error, not a
    // stack overflow.
    const auto post_text = [&](const std::string& expr) {
        return reply_text(in_page(view(kProbe), "return await window.webkit.messageHandlers.parlowen.postMessage(" + expr + ")"));
    };
    EXPECT_EQ(post_text("'x'.repeat(64 * 1024 * 1024 + 1)"), R"({"err":"invalid message: larger than 64 MiB"})");
    EXPECT_EQ(post_text(R"('{"cmd":"save_server","args":{"server":' + '['.repeat(150000) + ']'.repeat(150000) + '}}')"),
              host::encode_reply(std::nullopt, false,
                                 "invalid args `server` for command `save_server`: nested more than 128 levels deep"));
}

TEST_F(DesktopHostTest, PageIsServedWithItsContentSecurityPolicy) {
    open(kProbe, kProbeUrl);
    // script-src 'self' without 'unsafe-eval': the header reached the page.
    EXPECT_EQ(in_page(view(kProbe), "try { eval('1'); return 'allowed'; } catch (e) { return 'blocked'; }"),
              "\"blocked\"");
    // Any path that is not an asset is answered with the page itself.
    EXPECT_EQ(in_page(view(kProbe), "const r = await fetch('/no/such/route'); return (await r.text()).includes('id=\"root\"')"),
              "true");
}

TEST_F(DesktopHostTest, EventsReachTheTargetedPagesFromAnyThread) {
    open(kProbe, kProbeUrl);
    open("sftp-other", "index.html?sftp=other");
    ASSERT_EQ(in_page(view(kProbe), kRecordEvents), "true");
    ASSERT_EQ(in_page(view("sftp-other"), kRecordEvents), "true");

    std::thread worker([&] {
        host_->emit_to(kProbe, "test-event", json{{"a", 1}, {"s", "é\u2028"}});
        host_->emit_all("to-all", nullptr);
    });
    worker.join();

    ASSERT_TRUE(spin_until([&] { return seen_events(view(kProbe)).size() == 2; }));
    auto probe = seen_events(view(kProbe));
    EXPECT_EQ(probe[0], (json{{"event", "test-event"}, {"payload", {{"a", 1}, {"s", "é\u2028"}}}}));
    EXPECT_EQ(probe[1], (json{{"event", "to-all"}, {"payload", nullptr}}));
    ASSERT_TRUE(spin_until([&] { return seen_events(view("sftp-other")).size() == 1; }));
    EXPECT_EQ(seen_events(view("sftp-other"))[0]["event"], "to-all");
}

TEST_F(DesktopHostTest, DestroyingMainTakesTheSftpWindowsAlong) {
    for (const char* label : {"main", "sftp-a", "sftp-b", "sftpa"}) {
        app::WindowSpec spec;
        spec.label = label;
        spec.url = "index.html";
        ASSERT_TRUE(host_->create_window(spec).ok());
    }
    EXPECT_EQ(host_->window_labels(), (std::vector<std::string>{"main", "sftp-a", "sftp-b", "sftpa"}));
    app::WindowSpec again;
    again.label = "sftp-a";
    EXPECT_FALSE(host_->create_window(again).ok());

    // From a worker, as a command would: the call waits for the main thread.
    Status destroyed = fail("not run");
    std::thread worker([&] { destroyed = host_->destroy("main"); });
    ASSERT_TRUE(spin_until([&] { return !host_->has_window("main"); }));
    worker.join();
    EXPECT_TRUE(destroyed.ok());
    EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"sftpa"});
    EXPECT_FALSE(last_window_closed_);
    EXPECT_FALSE(host_->destroy("main").ok());

    ASSERT_TRUE(host_->destroy("sftpa").ok());
    EXPECT_TRUE(last_window_closed_);
}

TEST_F(DesktopHostTest, WindowTakesItsSpec) {
    app::WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    spec.title = "Parlowen";
    spec.width = 1200;
    spec.height = 780;
    spec.min_width = 820;
    spec.min_height = 520;
    ASSERT_TRUE(host_->create_window(spec).ok());
    GtkWindow* w = window("main");
    EXPECT_STREQ(gtk_window_get_title(w), "Parlowen");
    int width = 0, height = 0;
    gtk_window_get_default_size(w, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 780);
    int min_w = 0, min_h = 0;
    gtk_widget_get_size_request(GTK_WIDGET(view("main")), &min_w, &min_h);
    EXPECT_EQ(min_w, 820);
    EXPECT_EQ(min_h, 520);
    GdkRGBA bg{};
    webkit_web_view_get_background_color(view("main"), &bg);
    EXPECT_EQ(static_cast<int>(bg.red * 255 + 0.5), 0x09);
    EXPECT_EQ(static_cast<int>(bg.green * 255 + 0.5), 0x0b);
    EXPECT_EQ(static_cast<int>(bg.blue * 255 + 0.5), 0x11);
    EXPECT_NE(gtk_window_get_icon(w), nullptr);
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view("main"))));
}

TEST_F(DesktopHostTest, BadgeMarksMainAndClearsAgain) {
    EXPECT_FALSE(host_->set_badge(1).ok());  // no window `main` yet
    open("main");
    GtkWindow* w = window("main");
    GdkPixbuf* plain = gtk_window_get_icon(w);
    ASSERT_NE(plain, nullptr);

    ASSERT_TRUE(host_->set_badge(2).ok());
    EXPECT_TRUE(gtk_window_get_urgency_hint(w));
    GdkPixbuf* marked = gtk_window_get_icon(w);
    ASSERT_NE(marked, nullptr);
    // The lower right quarter carries the orange dot; the upper left is the plain icon.
    auto pixel = [](GdkPixbuf* p, int x, int y) {
        const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
        return std::array<int, 4>{px[0], px[1], px[2], px[3]};
    };
    EXPECT_EQ(pixel(marked, 24, 24), (std::array<int, 4>{255, 165, 40, 255}));
    EXPECT_EQ(pixel(marked, 4, 16), pixel(plain, 4, 16));

    ASSERT_TRUE(host_->set_badge(0).ok());
    EXPECT_FALSE(gtk_window_get_urgency_hint(w));
    EXPECT_EQ(gtk_window_get_icon(w), plain);
}

TEST_F(DesktopHostTest, PageControlsItsOwnWindow) {
    open(kProbe, kProbeUrl);
    // The file manager asks for close requests itself once it has mounted, and closes on the
    // first one: the test stands in for it.
    ASSERT_TRUE(spin_until([&] {
        return in_page(view(kProbe), "return document.getElementById('root').childElementCount > 0") == "true";
    }));
    ASSERT_EQ(in_page(view(kProbe), kTakeEvents), "true");
    EXPECT_EQ(post(kProbe, "plugin:window|set_title", R"({title: "Files — probe"})"), R"({"ok":null})");
    EXPECT_STREQ(gtk_window_get_title(window(kProbe)), "Files — probe");
    EXPECT_TRUE(post(kProbe, "plugin:window|set_title", "{}").starts_with(R"({"err":"invalid args `title`)"));

    // While intercepted, a close request stays a request that the page hears of.
    EXPECT_EQ(post(kProbe, "plugin:window|intercept_close", "{enabled: true}"), R"({"ok":null})");
    gtk_window_close(window(kProbe));
    ASSERT_TRUE(spin_until([&] { return !seen_events(view(kProbe)).empty(); }));
    EXPECT_EQ(seen_events(view(kProbe))[0], (json{{"event", "window-close-requested"}, {"payload", nullptr}}));
    EXPECT_TRUE(host_->has_window(kProbe));

    EXPECT_EQ(post(kProbe, "plugin:window|intercept_close", "{enabled: false}"), R"({"ok":null})");
    gtk_window_close(window(kProbe));
    EXPECT_TRUE(spin_until([&] { return !host_->has_window(kProbe); }));

    // window|destroy goes at once, after answering.
    open("sftp-x", "index.html?sftp=x");
    PageCall call(view("sftp-x"), post_body("plugin:window|destroy"));
    EXPECT_TRUE(spin_until([&] { return !host_->has_window("sftp-x"); }));
}

TEST_F(DesktopHostTest, ViewNeverLeavesThePageAndLinksGoToTheOpener) {
    open(kProbe, kProbeUrl);
    const std::string start = webkit_web_view_get_uri(view(kProbe));
    EXPECT_EQ(start, "parlowen://app/index.html?sftp=probe");
    // In order: a refused scheme, a script navigation, then links the opener takes.
    in_page(view(kProbe), R"(
        const click = (href, target) => { const a = document.createElement('a'); a.href = href;
            if (target) a.target = target; document.body.appendChild(a); a.click(); a.remove(); };
        click('file:///etc/passwd');
        click('https://example.invalid/new', '_blank');
        return true;)");
    ASSERT_TRUE(spin_until([&] { return opened_.size() == 1; }));
    in_page(view(kProbe), "location.href = 'https://example.invalid/script'; return true;");
    in_page(view(kProbe), R"(const a = document.createElement('a'); a.href = 'mailto:a@example.invalid';
        document.body.appendChild(a); a.click(); return true;)");
    ASSERT_TRUE(spin_until([&] { return opened_.size() == 2; }));
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.invalid/new", "mailto:a@example.invalid"}));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view(kProbe))), start);

    // The opener operation follows the same rule.
    EXPECT_EQ(post(kProbe, "plugin:opener|open_url", R"({url: "file:///etc/passwd"})"),
              R"({"err":"opener: scheme not allowed"})");
    EXPECT_EQ(post(kProbe, "plugin:opener|open_url", R"({url: "https://example.invalid/x"})"), R"({"ok":null})");
    EXPECT_EQ(opened_.back(), "https://example.invalid/x");
}

TEST_F(DesktopHostTest, ClipboardTextRoundTripsAndThePrimarySelectionIsReadApart) {
    open(kProbe, kProbeUrl);
    EXPECT_EQ(post(kProbe, "plugin:clipboard|write_text", R"({text: "héllo ✓\nline"})"), R"({"ok":null})");
    EXPECT_EQ(post(kProbe, "plugin:clipboard|read_text"), R"({"ok":"héllo ✓\nline"})");

    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "MIDDLE-PRIMARY", -1);
    EXPECT_EQ(post(kProbe, "plugin:clipboard|read_primary"), R"({"ok":"MIDDLE-PRIMARY"})");
    EXPECT_EQ(post(kProbe, "plugin:clipboard|read_text"), R"({"ok":"héllo ✓\nline"})");
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    EXPECT_EQ(post(kProbe, "plugin:clipboard|read_primary"), R"({"ok":null})");
}

GtkWidget* find_toplevel(GType type) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_WIDGET(l->data);
        }
    }
    g_list_free(all);
    return found;
}

TEST_F(DesktopHostTest, MessageAndConfirmDialogsAnswerWhenTheUserDoes) {
    open(kProbe, kProbeUrl);
    struct Case {
        const char* op;
        const char* args;
        int response;
        const char* reply;
    };
    for (const Case& c : {Case{"plugin:dialog|confirm", R"({message: "Delete it?", okLabel: "Delete", cancelLabel: "Keep"})",
                               GTK_RESPONSE_OK, R"({"ok":true})"},
                          Case{"plugin:dialog|confirm", R"({message: "Delete it?", kind: "warning"})", GTK_RESPONSE_CANCEL,
                               R"({"ok":false})"},
                          Case{"plugin:dialog|confirm", R"({message: "Delete it?"})", GTK_RESPONSE_DELETE_EVENT,
                               R"({"ok":false})"},
                          Case{"plugin:dialog|message", R"({title: "Note", message: "Delete it?", kind: "error"})",
                               GTK_RESPONSE_OK, R"({"ok":null})"}}) {
        PageCall call(view(kProbe), post_body(c.op, c.args));
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; })) << c.args;
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_STREQ(text, "Delete it?");
        g_free(text);
        EXPECT_FALSE(call.done());  // the page waits for the user
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        EXPECT_EQ(reply_text(call.result()), c.reply) << c.args;
    }
    EXPECT_TRUE(post(kProbe, "plugin:dialog|message", R"({message: "x", kind: "loud"})")
                    .starts_with(R"({"err":"invalid args `kind` for command `message`)"));
}

TEST_F(DesktopHostTest, FileDialogsReturnTheChosenPaths) {
    open(kProbe, kProbeUrl);
    // Two that the filter lets through (whatever the case of the extension), one it hides.
    const std::string files = dir_->path() + "/files";
    g_mkdir_with_parents(files.c_str(), 0700);
    const std::string a = files + "/a.txt";
    const std::string b = files + "/B.TXT";
    for (const std::string& f : {a, b, files + "/c.md"}) g_file_set_contents(f.c_str(), "x", -1, nullptr);

    PageCall open_many(view(kProbe), post_body("plugin:dialog|open",
                                               R"({multiple: true, filters: [{name: "Text", extensions: ["txt"]}], defaultPath: ")" +
                                                   files + R"("})"));
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Text");
    auto selected = [&] {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        const guint n = g_slist_length(names);
        g_slist_free_full(names, g_free);
        return n;
    };
    // The chooser loads the folder in the background: once one file can be selected, the
    // list is there, and "select all" takes what the filter shows.
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), a.c_str());
    ASSERT_TRUE(spin_until([&] { return selected() == 1; }));
    ASSERT_TRUE(spin_until([&] {
        gtk_file_chooser_select_all(GTK_FILE_CHOOSER(dialog));
        return selected() >= 2;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto chosen = json::parse(reply_text(open_many.result()), nullptr, false);
    ASSERT_TRUE(chosen.contains("ok") && chosen["ok"].is_array()) << chosen;
    auto paths = chosen["ok"].get<std::vector<std::string>>();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{b, a}));

    PageCall save(view(kProbe), post_body("plugin:dialog|save", R"({defaultPath: ")" + dir_->path() + R"(/new.md"})"));
    ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(name, "new.md");
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(reply_text(save.result()), R"({"ok":null})");

    EXPECT_TRUE(post(kProbe, "plugin:dialog|open", R"({filters: [{name: "x"}]})")
                    .starts_with(R"({"err":"invalid args `filters` for command `open`)"));
}

TEST_F(DesktopHostTest, LocalStorageIsSharedByWindowsAndKeptAcrossRuns) {
    open(kProbe, kProbeUrl);
    open("sftp-two", "index.html?sftp=two");
    ASSERT_EQ(in_page(view(kProbe), "localStorage.setItem('parlowen.test', 'kept'); return true;"), "true");
    // Each view has its own web process; the value reaches the other one through the shared
    // profile.
    EXPECT_TRUE(spin_until([&] {
        return in_page(view("sftp-two"), "return localStorage.getItem('parlowen.test')") == "\"kept\"";
    }));

    // A new host over the same profile folder: the value is still there.
    host_->destroy_all();
    ASSERT_TRUE(spin_until([&] { return host_->window_labels().empty(); }));
    app_.reset();
    host_ = std::make_unique<host::gtk::DesktopHost>(*main_, options());
    app_ = std::make_unique<app::App>(*runtime_, *host_);
    host_->attach(*app_);
    app::setup_app(*app_);
    host_->start_serving();
    open(kProbe, kProbeUrl);
    EXPECT_EQ(in_page(view(kProbe), "return localStorage.getItem('parlowen.test')"), "\"kept\"");
}

}  // namespace
}  // namespace parlowen::testing
