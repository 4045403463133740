/*
 * Turns a named call from the page into a typed call on a HostOps object. call_host_op makes the
 * body a JSON object, shows it to the host and looks the name up in kOps, whose entry decodes the
 * arguments and invokes the method. Most entries are instantiations of run_method, which takes the
 * argument struct from the method's own signature. That struct's describe passes its fields to
 * HostArgReader, and an error left there becomes the reply instead of the call. The reply travels
 * inside OpCall and is moved on only once decoding has succeeded.
 */
#include "host/host_ops.hpp"

#include "app/app.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <utility>

namespace parlowen::host {

namespace {

// The command's own kinds go to the application's reader; the host's kinds are read here, with
// the same texts. A failure names the operation by its short name ("set_title", "open").
class HostArgReader {
public:
    // std::get throws unless the body holds json, which call_host_op ensures beforehand. Only a
    // reference is kept, so the body must outlive the reader.
    HostArgReader(std::string_view command, const app::RequestBody& body)
        : command_(command), body_(std::get<json>(body)), inner_(command, body) {}

    // Overload resolution prefers the non-template overloads below on an exact type match, so a
    // further host kind needs its own overload or it ends up here.
    template <class T>
    void operator()(std::string_view key, T& out) {
        inner_(key, out);
    }

    void operator()(std::string_view key, DialogKind& out) {
        const json* v = member(key);
        if (v == nullptr) return;
        if (!v->is_string()) return failed(key, app::invalid_type(*v, "a string"));
        const std::string& kind = v->get_ref<const std::string&>();
        if (kind == "info") {
            out = DialogKind::Info;
        } else if (kind == "warning") {
            out = DialogKind::Warning;
        } else if (kind == "error") {
            out = DialogKind::Error;
        } else {
            failed(key, "unknown variant `" + kind + "`, expected one of `info`, `warning`, `error`");
        }
    }

    void operator()(std::string_view key, std::vector<DialogFilter>& out) {
        const json* v = member(key);
        if (v == nullptr) return;
        if (!v->is_array()) return failed(key, app::invalid_type(*v, "a sequence"));
        // Filters are appended one by one, so a failure midway leaves some in `out`; decode then
        // drops the whole struct.
        for (const json& f : *v) {
            if (!f.is_object()) return failed(key, app::invalid_type(f, "struct DialogFilter"));
            auto name = f.find("name");
            auto exts = f.find("extensions");
            if (name == f.end() || !name->is_string()) return failed(key, "missing field `name`");
            if (exts == f.end() || !exts->is_array()) return failed(key, "missing field `extensions`");
            DialogFilter filter{name->get<std::string>(), {}};
            for (const json& e : *exts) {
                if (!e.is_string()) return failed(key, app::invalid_type(e, "a string"));
                filter.extensions.push_back(e.get<std::string>());
            }
            out.push_back(std::move(filter));
        }
    }

    // Unlike the other host kinds, a colour is required: it bypasses member(), so an absent key is
    // an error and null fails the string check.
    void operator()(std::string_view key, Color& out) {
        if (error()) return;
        auto it = body_.find(key);
        if (it == body_.end()) {
            return failed(key, "command " + std::string(command_) + " missing required key " + std::string(key));
        }
        const json* v = &*it;
        if (!v->is_string()) return failed(key, app::invalid_type(*v, "a colour #rrggbb"));
        const std::string& hex = v->get_ref<const std::string&>();
        // The size test comes first, so indexing and begin() + 1 stay in range. "#1a2B3c" passes
        // with its letter case kept; "#fff" has 4 characters and is refused.
        const bool ok = hex.size() == 7 && hex[0] == '#' && std::all_of(hex.begin() + 1, hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (!ok) return failed(key, app::invalid_value(*v, "a colour #rrggbb"));
        out.hex = hex;
    }

    std::optional<std::string>& error() { return inner_.error(); }

private:
    // The member for one of the host's kinds, or null: absent or null (left at its default), or
    // after a failure.
    const json* member(std::string_view key) {
        // Once an error is set, later fields read as absent, so they cannot replace the first
        // message.
        if (error() || !body_.is_object()) return nullptr;
        auto it = body_.find(key);
        if (it == body_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    void failed(std::string_view key, std::string_view detail) { error() = app::invalid_args(key, command_, detail); }

    std::string_view command_;
    const json& body_;
    app::ArgReader inner_;
};

// Fields start from the struct's own initialisers, which is what an absent optional argument
// leaves in place.
template <class A>
Result<A> decode(std::string_view command, const app::RequestBody& body) {
    A args{};
    HostArgReader reader(command, body);
    args.describe(reader);
    if (auto& failed = reader.error()) return fail(std::move(*failed));
    return args;
}

using Run = void (*)(HostOps&, std::string_view command, const app::RequestBody&, OpCall);

struct OpSpec {
    std::string_view name;
    Run run;
};

// Maps a HostOps method's pointer type to its argument struct. The primary template has no
// definition, so a method with any other signature fails to compile when put in the table.
template <class M>
struct MethodArgs;
template <>
struct MethodArgs<void (HostOps::*)(OpCall)> {
    using type = app::NoArgs;
};
template <class A>
struct MethodArgs<void (HostOps::*)(OpCall, A)> {
    using type = A;
};

template <auto Method>
void run_method(HostOps& ops, std::string_view command, const app::RequestBody& body, OpCall call) {
    using A = typename MethodArgs<decltype(Method)>::type;
    if constexpr (std::is_same_v<A, app::NoArgs>) {
        (ops.*Method)(std::move(call));
    } else {
        // `call` is still whole here, so its reply can carry the decoding error; it is moved only
        // on the path that invokes the method.
        auto args = decode<A>(command, body);
        if (!args) return call.reply.err(args.error());
        (ops.*Method)(std::move(call), std::move(args).value());
    }
}

// Each method gets its own run_method instantiation, whose address fits the plain function pointer
// in OpSpec and lets the table be constexpr.
template <auto Method>
constexpr OpSpec op(std::string_view name) {
    return OpSpec{name, &run_method<Method>};
}

void version(HostOps& /*ops*/, std::string_view /*command*/, const app::RequestBody& /*body*/, OpCall call) {
    call.reply.ok(std::string(kAppVersion));
}

}  // namespace

// Only web, mail and phone links leave the page, whichever host opens them.
bool opener_allows(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // A scheme is copied so it can be lowercased for the comparisons: "HTTPS" matches "https",
    // while a space or control character before the colon refuses the URL.
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
    if (scheme == "http" || scheme == "https") return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
    return false;
}

namespace {

// Written by hand rather than through op<>, because the scheme check has to sit between decoding
// and the host's method.
void open_url(HostOps& ops, std::string_view command, const app::RequestBody& body, OpCall call) {    auto args = decode<UrlArgs>(command, body);
    if (!args) return call.reply.err(args.error());
    if (!opener_allows(args->url)) return call.reply.err("opener: scheme not allowed");
    ops.open_url(std::move(call), std::move(args).value());
}

constexpr OpSpec kOps[] = {
    {"app|version", &version},  // -> "2.2.1"
    op<&HostOps::set_popup_colors>("app|set_popup_colors"),
    op<&HostOps::hold_tooltips>("app|hold_tooltips"),
    op<&HostOps::set_title>("window|set_title"),
    op<&HostOps::destroy_window>("window|destroy"),
    op<&HostOps::intercept_close>("window|intercept_close"),
    op<&HostOps::message>("dialog|message"),
    op<&HostOps::confirm>("dialog|confirm"),
    op<&HostOps::open_dialog>("dialog|open"),
    op<&HostOps::save_dialog>("dialog|save"),
    op<&HostOps::read_text>("clipboard|read_text"),
    op<&HostOps::write_text>("clipboard|write_text"),
    op<&HostOps::read_primary>("clipboard|read_primary"),
    op<&HostOps::notification_permission>("notification|permission"),
    op<&HostOps::request_notification_permission>("notification|request_permission"),
    op<&HostOps::notify>("notification|notify"),
    {"opener|open_url", &open_url},
};

// The short name that argument errors carry, as the page's other commands do.
std::string_view command_of(std::string_view op) {
    // "window|set_title" gives "set_title"; a name without a bar is returned whole. The result is
    // a view into `op`.
    auto bar = op.find('|');
    return bar == std::string_view::npos ? op : op.substr(bar + 1);
}

}  // namespace

void call_host_op(HostOps& ops, std::string_view op, app::RequestBody body, std::string caller, app::Reply reply) {
    // Later std::get<json> calls, here and in HostArgReader, rely on this replacement.
    if (auto* j = std::get_if<json>(&body); j == nullptr || !j->is_object()) body = json::object();
    // Runs before the lookup, so unknown names reach the host too, and before `caller` is moved
    // into the OpCall.
    ops.on_call(op, std::get<json>(body), caller);
    for (const OpSpec& spec : kOps) {
        if (spec.name == op) return spec.run(ops, command_of(op), body, OpCall{std::move(caller), std::move(reply)});
    }
    // Reached only when no entry matched, so `reply` has not been moved from.
    reply.err(app::command_not_found("plugin:" + std::string(op)));
}

}  // namespace parlowen::host
