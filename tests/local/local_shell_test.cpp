// Real shells on real pseudo-terminals, end to end: the test host runs in-process, events reach a
// bridge connection of the window "main" as they reach the page, and commands go over the same
// bridge. Every shell gets a private HOME with its own start-up files.
#include "local/local.hpp"

#include "core/text.hpp"
#include "host/web/client.hpp"
#include "host/web/web_host.hpp"
#include "support/env_var.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/profile.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace parlowen::local {
namespace {

namespace fs = std::filesystem;
using parlowen::testing::read_file;
using parlowen::testing::write_file;
using json = nlohmann::json;
using parlowen::testing::BridgeClient;
using parlowen::testing::EnvVar;
using testing::eventually;

// The host gets this token in its options and the bridge sends it in its query string, so both
// must use the one constant or the connection is refused.
constexpr const char* kToken = "7d1e0c4b9a8f6e5d4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f0e1d2c";



std::string hostname() {
    // The buffer starts zeroed and its last byte is withheld from the call, so a name cut short to
    // fit still ends in a zero.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The iterator leaves out "." and "..". For /proc/self/fd the count includes the descriptor the
// iterator itself holds; that adds the same one to every count, so comparing two counts still
// works.
std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

std::string describe_children();

// Processes whose parent is this one, found in /proc.
std::vector<int> child_processes() {
    // A child that has exited but has not been waited for is still listed in /proc under this
    // parent, so an empty result means that children were reaped, not merely that they stopped
    // running.
    std::vector<int> out;
    const int self = ::getpid();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file("/proc/" + name + "/stat");
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are counted from the last one. From "12 (a) b) S 7 ..." the text after `close
        // + 2` is "S 7 ...", which gives state S and parent 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == self) out.push_back(std::stoi(name));
    }
    return out;
}

// Whether a process runs with exactly these arguments.
bool running(const std::vector<std::string>& args) {
    // The kernel ends each argument in cmdline with a zero byte, so {"sleep", "1001"} becomes
    // "sleep", zero, "1001", zero. Comparing the whole text keeps out a shell that merely has
    // "sleep 1001" inside one of its arguments.
    std::string wanted;
    for (const auto& a : args) wanted += a + '\0';
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file("/proc/" + name + "/cmdline") == wanted) return true;
    }
    return false;
}

std::string link_of(const std::string& path) {
    // With the error code a link that vanishes between listing and reading gives an empty path
    // instead of an exception, and an empty path matches none of the targets the callers look for.
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// Our descriptors of a terminal's master side: a session's terminal stays open until the last of
// its threads and its writer task lets go of it, whenever that is after "ssh-closed".
std::size_t open_terminals() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        if (link_of(e.path().string()) == "/dev/ptmx") ++n;
    }
    return n;
}

std::string describe_children() {
    std::string out;
    for (int pid : child_processes()) out += read_file("/proc/" + std::to_string(pid) + "/stat") + "\n";
    return out;
}

// One thread drives everything: events are taken from the bridge only while a test waits in
// wait_output or wait_closed, and they collect in `output_` and `reason_`. A session is open as
// long as its id is in the first map and not in the second, which is how TearDown finds what is
// left to end.
class LocalShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile_.emplace("parlowen-shells", parlowen::testing::Profile::Options{.other_xdg = true});
        root_ = profile_->root().string();
        home_ = profile_->home().string();
        // The tests recognise each part of this file in the output: the prompt "$ ", the variable
        // that shows the file was read, and "user-pc", printed without a newline so that whatever
        // follows it directly can be checked.
        write_file(home_ + "/.bashrc", "PS1='$ '\nexport PARLOWEN_TEST_RC=bash-rc\nPROMPT_COMMAND='printf user-pc'\n");
        env_.emplace_back(std::make_unique<EnvVar>("SHELL", "/bin/bash"));
        for (const char* name : {"ZDOTDIR", "PROMPT_COMMAND", "ENV", "BASH_ENV", "PARLOWEN_TEST_RC"}) {
            env_.emplace_back(std::make_unique<EnvVar>(name, nullptr));
        }

        // The host runs in this process and shares its environment, so the profile and the
        // variables above have to be in place before it starts.
        host::web::Options options;
        options.token = kToken;
        options.args = {"parlowen-testhost"};
        options.workers = 2;
        host_ = std::make_unique<host::web::TestHost>(std::move(options));
        auto started = host_->start();
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::make_unique<BridgeClient>(host_->port(), std::string("/bridge?token=") + kToken + "&label=main");
        ASSERT_FALSE(bridge_->refused_status);
        // Counted with the host and the bridge already up, so their threads are part of the base
        // and any surplus later belongs to a session.
        threads_ = count_entries("/proc/self/task");
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& [id, out] : output_) std::cerr << id << ": " << ::testing::PrintToString(out) << "\n";
        }
        // Sessions a failed test left open end before the host goes.
        for (const auto& [id, out] : output_) {
            // All sessions are asked to end before any is waited for, so they wind down side by
            // side. The reply is ignored because a session may have ended already with its
            // "ssh-closed" still unread.
            if (!reason_.count(id)) invoke("ssh_disconnect", {{"sessionId", id}});
        }
        try {
            // Waiting handles events that can add to `output_` during this loop, which a std::map
            // allows without invalidating the iterator. After a fatal failure wait_closed returns
            // at once, and the check on processes and threads below does the waiting.
            for (const auto& [id, out] : output_) {
                if (!reason_.count(id)) wait_closed(id);
            }
        } catch (const std::exception&) {
            // The bridge broke with the test; the sessions end all the same.
        }
        // No session thread may outlive the application it reports to.
        EXPECT_TRUE(eventually([&] { return child_processes().empty() && count_entries("/proc/self/task") == threads_; }))
            << describe_children() << count_entries("/proc/self/task") << " threads, " << threads_ << " before";
        // The client goes before the host it talks to, and the profile goes last because the
        // shells had their home in it.
        bridge_.reset();
        host_->stop();
        env_.clear();
        profile_.reset();
    }

    // `value` is filled only on success and `error` only on failure.
    struct Reply {
        bool ok = false;
        json value;
        std::string error;
    };

    // Over the bridge, as the page calls it.
    Reply invoke(const std::string& name, const json& args) {
        json reply = bridge_->call(name, args);
        // The presence of "ok" decides, not its content: a command that answers {"ok": null} has
        // succeeded. A reply with neither "ok" nor "err" counts as a failure with an empty text.
        if (reply.contains("ok")) return {true, reply["ok"], {}};
        return {false, {}, reply.value("err", std::string())};
    }

    std::string connect(const json& params) {
        Reply r = invoke("local_connect", {{"params", params}});
        // The ASSERT macros need a function returning void, so a failure is recorded here and the
        // caller gets an empty id to check.
        EXPECT_TRUE(r.ok) << r.error;
        if (!r.ok) return {};
        const std::string id = r.value.get<std::string>();
        // Creates the entry even if the shell prints nothing, so that TearDown knows of the
        // session.
        output_[id];
        return id;
    }
    void send(const std::string& id, std::string_view text) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        Reply r = invoke("ssh_send", {{"sessionId", id}, {"b64", core::base64_encode(bytes)}});
        EXPECT_TRUE(r.ok) << r.error;
    }

    // Takes one event, from those a bridge call kept aside or from the connection.
    void take_event() {
        json msg;
        // Events set aside during a call arrived before anything still unread on the connection.
        // Taking them first, from the front, keeps a session's output in order.
        if (!bridge_->events.empty()) {
            msg = std::move(bridge_->events.front());
            bridge_->events.erase(bridge_->events.begin());
        } else {
            msg = bridge_->read();
        }
        // A message without "event" is a reply, which no one waits for here.
        if (!msg.contains("event")) return;
        const json& payload = msg["payload"];
        const std::string id = payload.value("sessionId", std::string());
        if (msg["event"] == "ssh-data") {
            auto bytes = core::base64_decode_strict(payload["b64"].get<std::string>());
            // A failed ASSERT leaves only this method, so the loops that call it look at
            // HasFatalFailure themselves.
            ASSERT_TRUE(bytes) << bytes.error();
            ASSERT_FALSE(reason_.count(id)) << "output after ssh-closed";
            // The acknowledgement below counts decoded bytes, not characters of base64: three
            // bytes travel as four characters but are acknowledged as 3.
            output_[id].append(bytes->begin(), bytes->end());
            // As the page does once its emulator has parsed the bytes.
            invoke("ssh_ack", {{"sessionId", id}, {"bytes", bytes->size()}});
        } else if (msg["event"] == "ssh-closed") {
            ASSERT_FALSE(reason_.count(id)) << "ssh-closed twice";
            // The presence of the entry marks the session as closed, whatever the reason says.
            reason_[id] = payload["reason"].get<std::string>();
        }
    }

    // Reads events until the session's output holds `text` at or after `from`; returns the index
    // just past it.
    std::size_t wait_output(const std::string& id, std::string_view text, std::size_t from = 0) {
        for (;;) {
            // The collected output is searched, not the single event, so a text split over two
            // events, such as "rc=bash" and "-rc", is still found. Searching before looking at
            // `reason_` also accepts a text that came just before the session closed.
            if (auto at = output_[id].find(text, from); at != std::string::npos) return at + text.size();
            // A closed session sends no more output, so reading on would wait for something that
            // cannot come.
            if (reason_.count(id) || ::testing::Test::HasFatalFailure()) {
                // The failure is not fatal and the test goes on. `from` is capped because substr
                // throws when it starts past the end.
                ADD_FAILURE() << "no " << ::testing::PrintToString(std::string(text)) << " in "
                              << ::testing::PrintToString(output_[id].substr(std::min(from, output_[id].size())));
                return output_[id].size();
            }
            take_event();
        }
    }
    std::string wait_closed(const std::string& id) {
        while (!reason_.count(id) && !::testing::Test::HasFatalFailure()) take_event();
        // Empty after a fatal failure, so a comparison with "eof" or "disconnected" fails as well.
        return reason_.count(id) ? reason_[id] : std::string();
    }

    std::optional<parlowen::testing::Profile> profile_;
    std::string root_;
    std::string home_;
    std::vector<std::unique_ptr<EnvVar>> env_;
    std::unique_ptr<host::web::TestHost> host_;
    std::unique_ptr<BridgeClient> bridge_;
    std::map<std::string, std::string> output_;
    std::map<std::string, std::string> reason_;
    std::size_t threads_ = 0;
};

TEST_F(LocalShellTest, TheLoginShellRunsWithTheUsersRcAndEchoesInput) {
    const std::string id = connect(json::object());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.size(), 36u);
    wait_output(id, "$ ");
    // Input is echoed, so the expected text must differ from what is typed: the echo holds
    // `$((40+2))` and the variables' names, and only the shell's own evaluation yields 42 and the
    // values.
    send(id, "echo \"rc=$PARLOWEN_TEST_RC term=$TERM\" $((40+2))\r");
    wait_output(id, "rc=bash-rc term=xterm-256color 42");
    // Bash complains about job control at its start when it has no controlling terminal.
    EXPECT_EQ(output_[id].find("job control"), std::string::npos) << "the terminal is the shell's controlling terminal";
    EXPECT_NE(output_[id].find("echo \"rc=$PARLOWEN_TEST_RC term=$TERM\" $((40+2))"), std::string::npos) << "input echoes";
    send(id, "exit\r");
    // "eof" is the reason when the shell ends by itself; a session ended through ssh_disconnect
    // reports "disconnected".
    EXPECT_EQ(wait_closed(id), "eof");
}

TEST_F(LocalShellTest, ResizeReachesTheTerminal) {
    const std::string id = connect({{"cols", 100}, {"rows", 30}});
    wait_output(id, "$ ");
    // stty prints the rows first, so 100 columns and 30 rows read "30 100".
    send(id, "stty size\r");
    const std::size_t from = wait_output(id, "30 100");
    // A terminal's size has 16 bits per direction. 65536 + 132 = 65668 is accepted and keeps its
    // low 16 bits, so the shell sees 132 columns.
    Reply r = invoke("ssh_resize", {{"sessionId", id}, {"cols", 65536 + 132}, {"rows", 41}});
    ASSERT_TRUE(r.ok) << r.error;
    send(id, "stty size\r");
    wait_output(id, "41 132", from);
    send(id, "exit\r");
    EXPECT_EQ(wait_closed(id), "eof");
}

TEST_F(LocalShellTest, BashReportsItsFolderAfterEveryPromptKeepingTheUsersPromptCommand) {
    // Kept for the comparison at the end: the folder report has to work without changing the
    // user's file.
    const std::string rc_before = read_file(home_ + "/.bashrc");
    // The name needs escaping in a URL: the space becomes %20, the percent sign %25 and the two
    // bytes of the accented letter %C3%A9, while the slashes stay.
    const std::string dir = root_ + "/a b%c/\xc3\xa9";
    fs::create_directories(dir);
    const std::string id = connect({{"shell", "/bin/bash"}, {"cwd", root_}});
    // `root_` goes in as it is, so this holds only while the profile's path needs no escaping.
    // Joined to "user-pc" in the wait below, it demands that the report follow the user's own
    // prompt command directly.
    const std::string osc_start = "\x1b]7;file://" + hostname() + root_ + "\x1b\\";
    // Readline's own sequences (bracketed paste) may come between the hooks and the prompt.
    wait_output(id, "$ ", wait_output(id, "user-pc" + osc_start));
    send(id, "cd '" + dir + "'\r");
    // The inner wait returns the index just past the report and the outer one looks for the prompt
    // from there, which checks their order.
    wait_output(id, "$ ", wait_output(id, "\x1b]7;file://" + hostname() + root_ + "/a%20b%25c/%C3%A9\x1b\\"));
    send(id, "exit\r");
    EXPECT_EQ(wait_closed(id), "eof");
    EXPECT_EQ(read_file(home_ + "/.bashrc"), rc_before);
}

TEST_F(LocalShellTest, ZshReportsItsFolderAndKeepsTheUsersZdotdir) {
    if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
    const std::string zdot = home_ + "/.config/zsh";
    fs::create_directories(zdot);
    // The user's .zshenv moves ZDOTDIR, as many set-ups do; .zshrc is then read from there.
    write_file(home_ + "/.zshenv", "export ZDOTDIR=$HOME/.config/zsh\n");
    write_file(zdot + "/.zshrc", "PS1='%% '\nexport PARLOWEN_TEST_RC=zsh-rc\nprecmd() { print -n user-precmd }\n");
    const std::string id = connect({{"shell", "/usr/bin/zsh"}, {"cwd", root_}});
    // zsh draws its own marks between the hooks and the prompt.
    const std::size_t hooked = wait_output(id, "user-precmd\x1b]7;file://" + hostname() + root_ + "\x1b\\");
    wait_output(id, "% ", hooked);
    fs::create_directory(root_ + "/z dir");
    // Both commands share a line, so the echo prints the variables before the next prompt reports
    // the new folder.
    send(id, "cd 'z dir'; echo \"rc=$PARLOWEN_TEST_RC zdotdir=$ZDOTDIR\"\r");
    wait_output(id, "rc=zsh-rc zdotdir=" + zdot);
    wait_output(id, "\x1b]7;file://" + hostname() + root_ + "/z%20dir\x1b\\");
    send(id, "exit\r");
    EXPECT_EQ(wait_closed(id), "eof");
    EXPECT_EQ(read_file(home_ + "/.zshenv"), "export ZDOTDIR=$HOME/.config/zsh\n");

    // A ZDOTDIR that comes with the environment is the one the user's files are read from, and
    // the one the shell ends up with.
    const std::string own = root_ + "/own zdot";
    fs::create_directory(own);
    write_file(own + "/.zshrc", "PS1='%% '\nexport PARLOWEN_TEST_RC=own-rc\n");
    // Set while the host is already running, so it reaches the second shell only if the
    // environment is read at each connect.
    EnvVar zdotdir("ZDOTDIR", own.c_str());
    const std::string again = connect({{"shell", "zsh"}});
    // `${NAME-none}` gives "none" only for an unset variable, not for an empty one, so this checks
    // that the shell ends up without the helper variable altogether.
    send(again, "echo \"rc=$PARLOWEN_TEST_RC zdotdir=$ZDOTDIR left=${PARLOWEN_USER_ZDOTDIR-none}\"\r");
    wait_output(again, "rc=own-rc zdotdir=" + own + " left=none");
    send(again, "exit\r");
    EXPECT_EQ(wait_closed(again), "eof");
}

TEST_F(LocalShellTest, TheStartUpCommandRunsFirstInTheGivenFolder) {
    fs::create_directory(root_ + "/work");
    // The product is computed by the shell, so "started-42" shows that the command was run and not
    // just echoed.
    const std::string id = connect({{"cwd", root_ + "/work"}, {"startup", "echo started-$((6*7)) in $PWD"}});
    wait_output(id, "started-42 in " + root_ + "/work");
    send(id, "exit\r");
    EXPECT_EQ(wait_closed(id), "eof");

    // A folder that does not exist starts the shell at home.
    const std::string other = connect({{"cwd", root_ + "/missing"}, {"startup", "echo in-$PWD-$(pwd)"}});
    wait_output(other, "in-" + home_ + "-" + home_);
    send(other, "exit\r");
    EXPECT_EQ(wait_closed(other), "eof");
}

TEST_F(LocalShellTest, DisconnectEndsABusyShellAndOneThatIgnoresTheHangUp) {
    const std::string busy = connect(json::object());
    wait_output(busy, "$ ");
    send(busy, "sleep 1001\r");
    wait_output(busy, "sleep 1001\r\n");
    // The echo appears before the program starts. Without this wait the disconnect could meet a
    // shell that is not yet busy.
    ASSERT_TRUE(eventually([] { return running({"sleep", "1001"}); }));
    ASSERT_TRUE(invoke("ssh_disconnect", {{"sessionId", busy}}).ok);
    EXPECT_EQ(wait_closed(busy), "disconnected");
    // `running` looks at every process of the machine, so the argument 1001 must be one that no
    // other sleep uses.
    EXPECT_TRUE(eventually([] { return !running({"sleep", "1001"}); })) << "the job in the foreground got the hang-up too";
    // Asked once, without polling: when "ssh-closed" has been read, the id must already be
    // unknown.
    Reply late = invoke("ssh_send", {{"sessionId", busy}, {"b64", "YQ=="}});
    EXPECT_EQ(late.error, "no such session");

    const std::string stubborn = connect(json::object());
    wait_output(stubborn, "$ ");
    // An empty trap makes the shell ignore SIGHUP, so a hang-up alone does not end it and the
    // disconnect has to go further.
    send(stubborn, "trap '' HUP; echo ignoring\r");
    wait_output(stubborn, "ignoring\r\n");
    ASSERT_TRUE(invoke("ssh_disconnect", {{"sessionId", stubborn}}).ok);
    EXPECT_EQ(wait_closed(stubborn), "disconnected");
}

TEST_F(LocalShellTest, ABackgroundJobHoldingTheTerminalDoesNotKeepAnExitedShellOpen) {
    const std::string id = connect(json::object());
    wait_output(id, "$ ");
    // The background job inherits the terminal and keeps it open after the shell has gone, so the
    // session cannot rely on the end of the output and must notice the shell's exit.
    send(id, "sleep 3 & exit\r");
    EXPECT_EQ(wait_closed(id), "eof");
}

TEST_F(LocalShellTest, TheShellHoldsNothingButItsTerminal) {
    const std::string id = connect({{"shell", "/bin/sh"}});
    send(id, "echo ready\r");
    wait_output(id, "ready\r\n");
    const auto children = child_processes();
    // Exactly one child means that `children[0]` is this session's shell and its descriptors are
    // the ones to inspect.
    ASSERT_EQ(children.size(), 1u);
    const std::string fd_dir = "/proc/" + std::to_string(children[0]) + "/fd";
    std::string terminal;
    for (const auto& e : fs::directory_iterator(fd_dir)) {
        // /dev/tty is the controlling terminal, which the shell may open for job control.
        const std::string target = link_of(e.path().string());
        if (target == "/dev/tty") continue;
        EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << e.path() << " -> " << target;
        // The first terminal found is the reference; every later descriptor must lead to the same
        // one.
        if (terminal.empty()) terminal = target;
        EXPECT_EQ(target, terminal);
    }
    // What we hold of the session is never inherited by a program we start.
    int checked = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const std::string target = link_of(e.path().string());
        if (target != "/dev/ptmx" && target != "anon_inode:[pidfd]" && target != "anon_inode:[eventfd]") continue;
        std::istringstream info(read_file("/proc/self/fdinfo/" + e.path().filename().string()));
        std::string key;
        std::string flags;
        // Skips word by word to the label "flags:", after which the next word is the value.
        while (info >> key && key != "flags:") {
        }
        info >> flags;
        // The value is written in octal, hence base 8. 02000002 has the close-on-exec bit and
        // passes; 0100002 lacks it and fails.
        EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << target << " is not close-on-exec";
        ++checked;
    }
    // Keeps the loop from passing because it matched nothing.
    EXPECT_GE(checked, 3);
    send(id, "exit\r");
    EXPECT_EQ(wait_closed(id), "eof");
}

TEST_F(LocalShellTest, AShellThatEndsBeforeItsRegistrationStillEndsCleanly) {
    // This program exits at once, so its "ssh-closed" may come before the reply that carries the
    // id. The bridge call sets such events aside and wait_closed finds them there.
    const std::string id = connect({{"shell", "/bin/true"}});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(wait_closed(id), "eof");
    EXPECT_TRUE(eventually([&] { return invoke("ssh_send", {{"sessionId", id}, {"b64", ""}}).error == "no such session"; }));
}

TEST_F(LocalShellTest, FailuresAreReplies) {
    const struct {
        json params;
        std::string error;
    } cases[] = {
        {{{"shell", ""}}, "spawn '' failed: No such file or directory (os error 2)"},
        {{{"shell", root_ + "/no-such-shell"}}, "spawn '" + root_ + "/no-such-shell' failed: No such file or directory (os error 2)"},
        {{{"shell", "no-such-shell-on-path"}}, "spawn 'no-such-shell-on-path' failed: No such file or directory (os error 2)"},
        {"bash", "invalid args `params` for command `local_connect`: invalid type: string \"bash\", expected struct LocalParams"},
        {{{"rows", -1}}, "invalid args `params` for command `local_connect`: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        // Calls the bridge directly, because `connect` would record the expected refusal as a
        // failure.
        Reply r = invoke("local_connect", {{"params", c.params}});
        EXPECT_FALSE(r.ok) << c.params.dump();
        EXPECT_EQ(r.error, c.error) << c.params.dump();
    }
    // Checked without waiting, so a failed start must have reaped its child by the time it
    // replies.
    EXPECT_TRUE(child_processes().empty()) << "a failed start leaves no process behind";
}

TEST_F(LocalShellTest, NoProcessThreadOrDescriptorOutlivesAHundredSessions) {
    // A first session warms up what is made once (the hook folder, the runtime's reactor).
    const std::string first = connect(json::object());
    wait_output(first, "$ ");
    send(first, "exit\r");
    ASSERT_EQ(wait_closed(first), "eof");
    // Counted once the first session has let go of everything of its own: its shell, its threads
    // (as many as before it started) and its terminal, with the descriptors that go with it.
    ASSERT_TRUE(eventually([&] {
        return child_processes().empty() && count_entries("/proc/self/task") == threads_ && open_terminals() == 0;
    })) << "children " << child_processes().size() << ", threads " << count_entries("/proc/self/task") << " (was "
        << threads_ << "), terminals " << open_terminals();
    // Taken only after the wait above has succeeded; a descriptor the first session still held
    // would raise the base and hide a leak of one.
    const std::size_t fds = count_entries("/proc/self/fd");
    const std::size_t threads = count_entries("/proc/self/task");

    for (int i = 0; i < 100; ++i) {
        const std::string id = connect(json::object());
        ASSERT_FALSE(id.empty());
        wait_output(id, "$ ");
        // Fifty sessions end by themselves and fifty are disconnected, so both ways of closing are
        // checked for leaks.
        if (i % 2 == 0) {
            send(id, "exit\r");
            ASSERT_EQ(wait_closed(id), "eof") << "cycle " << i;
        } else {
            ASSERT_TRUE(invoke("ssh_disconnect", {{"sessionId", id}}).ok);
            ASSERT_EQ(wait_closed(id), "disconnected") << "cycle " << i;
        }
    }
    // The counts must come back exactly: one descriptor lost per session would leave a hundred too
    // many. Polling allows for the last session's threads, which may let go shortly after
    // "ssh-closed".
    EXPECT_TRUE(eventually([&] {
        return child_processes().empty() && count_entries("/proc/self/fd") == fds &&
               count_entries("/proc/self/task") == threads;
    })) << "children " << child_processes().size() << ", fds " << count_entries("/proc/self/fd") << " (was " << fds
        << "), threads " << count_entries("/proc/self/task") << " (was " << threads << ")";
}

}  // namespace
}  // namespace parlowen::local
