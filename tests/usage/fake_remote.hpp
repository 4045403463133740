// An in-memory server for the agent support services: a file tree behind the RemoteFiles
// operations, connections that can fail or hang at each step, and a log of what was asked.
// Hung steps sleep on the test's clock until they are cancelled.
#pragma once

#include "core/clock.hpp"
#include "usage/remote_files.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace parlowen::testing {

// Serves the remote usage interfaces from one FakeTree, which connections, sessions and writers
// share through a shared_ptr. FakeServers hands out a FakeConnection, that opens FakeSftp
// sessions, and a session's create_file returns a FakeWriter. Session and writer operations first
// build a FakeStep, which logs "op path", and await its enter(), which may hang or fail; the nodes
// are touched only after it succeeds. Tests fill the tree and its failure sets before the run,
// then read the log and the session count.
struct FakeNode {
    bool dir = false;
    std::string data;
    usage::RemoteAttrs attrs;
};

struct FakeTree {
    // Must be set before a step or an open is made to hang, as those dereference it unchecked;
    // otherwise it may stay null.
    core::Clock* clock = nullptr;  // for hung steps
    // What canonical answers for whatever path it is asked; without a value, canonical fails.
    std::optional<std::string> home = "/home/dev";
    // Flat map keyed by absolute path with no trailing "/" except for the root itself. The root is
    // there from the start, so "/a" has a parent that make_dir and create_file accept.
    std::map<std::string, FakeNode> nodes{{"/", FakeNode{true, {}, {0040755u, 0, 0}}}};
    // Entries that a listing of the folder adds after the real ones (names no tree could hold).
    std::map<std::string, std::vector<usage::RemoteEntry>> extra_entries;
    // "op path" (op: canonical, list, read, mkdir, create, write, flush, close, remove) that fail
    // or never complete.
    std::set<std::string> failing;
    std::set<std::string> hanging;
    // In the order the steps were built, including those that went on to fail or hang.
    std::vector<std::string> log;
    // Counts living FakeSftp objects, so 0 after a run means that each session was released, even
    // one whose scan was abandoned.
    int open_sessions = 0;
    // Not taken by the helpers below: FakeSftp calls exists_dir and add_dir with it already held,
    // and locking it twice on one thread would deadlock.
    std::mutex mu;

    void add_dir(const std::string& path) { nodes[path] = FakeNode{true, {}, {0040755u, 4096, 0}}; }
    void add_file(const std::string& path, std::string data, std::uint32_t mtime) {
        // Taken before the data is moved from, when its size would no longer be reliable.
        const auto size = static_cast<std::uint64_t>(data.size());
        nodes[path] = FakeNode{false, std::move(data), {0100644u, size, mtime}};
    }
    // Adds the folder and its missing parents.
    void add_dirs(const std::string& path) {
        // Starts past the leading "/" and stops at each separator and at the end: "/a/b" gives
        // "/a" at 2 and "/a/b" at 4. A trailing "/" would become part of the last key.
        for (std::size_t at = 1; at <= path.size(); ++at) {
            if (at == path.size() || path[at] == '/') {
                // Existing nodes are left alone, so attributes a test has changed survive a later
                // call.
                if (!nodes.contains(path.substr(0, at))) add_dir(path.substr(0, at));
            }
        }
    }
    bool exists_dir(const std::string& path) {
        auto it = nodes.find(path);
        return it != nodes.end() && it->second.dir;
    }
};

// Runs one step: logged, failed or hung as the tree says.
class FakeStep {
public:
    // Logging happens here and not in enter(), so a step is on record before it can suspend.
    FakeStep(FakeTree& tree, std::string op, const std::string& path) : tree_(tree), key_(std::move(op) + " " + path) {
        std::lock_guard lock(tree_.mu);
        tree_.log.push_back(key_);
    }
    // A key in both sets hangs first; its failure would show only if the sleep returned.
    core::Task<Status> enter() {
        bool hang, failing;
        {
            // The lock ends before the co_await. Held across the suspension, it would block the
            // other users of the tree and might be released on a different thread, which
            // std::mutex forbids.
            std::lock_guard lock(tree_.mu);
            hang = tree_.hanging.contains(key_);
            failing = tree_.failing.contains(key_);
        }
        if (hang) co_await tree_.clock->sleep_until(core::Clock::time_point::max());
        if (failing) co_return fail("Failure");
        co_return Status{};
    }

private:
    FakeTree& tree_;
    std::string key_;
};

// Expects an absolute path: "/a/b" gives "/a", while "/a" has its only slash at 0 and gives "/"
// instead of an empty string.
inline std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Keeps a path rather than a reference to the node, so it stays valid when the node is replaced or
// removed, and its share of the tree lets it outlive the session.
class FakeWriter final : public usage::RemoteWriter {
public:
    FakeWriter(std::shared_ptr<FakeTree> tree, std::string path) : tree_(std::move(tree)), path_(std::move(path)) {}
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        FakeStep step(*tree_, "write", path_);
        auto st = co_await step.enter();
        if (!st) co_return st;
        std::lock_guard lock(tree_->mu);
        // Looked up anew at each write; a node removed since create_file comes into being again
        // here.
        auto& node = tree_->nodes[path_];
        node.data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Kept in step with the data, so that a later listing reports the grown size.
        node.attrs.size = node.data.size();
        co_return Status{};
    }
    // Changes no data, since write has already stored the bytes; it exists to be logged, failed or
    // hung. The same goes for close.
    core::Task<Status> flush() override {
        FakeStep step(*tree_, "flush", path_);
        co_return co_await step.enter();
    }
    core::Task<Status> close() override {
        FakeStep step(*tree_, "close", path_);
        co_return co_await step.enter();
    }

private:
    std::shared_ptr<FakeTree> tree_;
    std::string path_;
};

class FakeSftp final : public usage::RemoteFiles {
public:
    explicit FakeSftp(std::shared_ptr<FakeTree> tree) : tree_(std::move(tree)) {
        std::lock_guard lock(tree_->mu);
        ++tree_->open_sessions;
    }
    // Also runs when an abandoned scan is destroyed, which is what brings the count back down.
    ~FakeSftp() override {
        std::lock_guard lock(tree_->mu);
        --tree_->open_sessions;
    }

    core::Task<Result<std::string>> canonical(std::string path) override {
        FakeStep step(*tree_, "canonical", path);
        auto st = co_await step.enter();
        if (!st || !tree_->home) co_return fail("no such file");
        co_return *tree_->home;
    }
    core::Task<Result<std::vector<usage::RemoteEntry>>> list_dir(std::string path) override {
        FakeStep step(*tree_, "list", path);
        auto st = co_await step.enter();
        if (!st) co_return std::move(st).take_error();
        std::lock_guard lock(tree_->mu);
        if (!tree_->exists_dir(path)) co_return fail("No such file");
        // Listings start with these two, as those of real servers commonly do, so callers have to
        // skip them.
        std::vector<usage::RemoteEntry> out{{".", {0040755u, 0, 0}}, {"..", {0040755u, 0, 0}}};
        // The root already ends in "/"; adding another would give "//", which matches no key.
        const std::string prefix = path == "/" ? "/" : path + "/";
        for (const auto& [p, node] : tree_->nodes) {
            // The size check leaves out the root when it is the folder being listed, as its key
            // equals the prefix and would give an empty name.
            if (p.size() <= prefix.size() || !p.starts_with(prefix)) continue;
            const std::string name = p.substr(prefix.size());
            // Direct children only: listing "/a", the node "/a/b/c" leaves "b/c" and is skipped.
            if (name.find('/') == std::string::npos) out.push_back({name, node.attrs});
        }
        if (auto it = tree_->extra_entries.find(path); it != tree_->extra_entries.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
        co_return out;
    }
    core::Task<Result<std::string>> read_file(std::string path, std::uint64_t offset, std::size_t max_bytes) override {
        FakeStep step(*tree_, "read", path);
        auto st = co_await step.enter();
        if (!st) co_return std::move(st).take_error();
        std::lock_guard lock(tree_->mu);
        auto it = tree_->nodes.find(path);
        if (it == tree_->nodes.end() || it->second.dir) co_return fail("No such file");
        const std::string& data = it->second.data;
        // Reading at or past the end is an empty success, not an error; substr would throw for an
        // offset beyond the size.
        if (offset >= data.size()) co_return std::string();
        // substr stops at the end: 10 bytes read from offset 8 with a limit of 100 give 2.
        co_return data.substr(offset, max_bytes);
    }
    core::Task<Status> make_dir(std::string path) override {
        FakeStep step(*tree_, "mkdir", path);
        auto st = co_await step.enter();
        if (!st) co_return st;
        std::lock_guard lock(tree_->mu);
        // Not recursive and not repeatable: an existing path fails, even a folder, and so does a
        // missing parent.
        if (tree_->nodes.contains(path) || !tree_->exists_dir(parent_of(path))) co_return fail("Failure");
        tree_->add_dir(path);
        co_return Status{};
    }
    core::Task<Result<std::unique_ptr<usage::RemoteWriter>>> create_file(std::string path) override {
        FakeStep step(*tree_, "create", path);
        auto st = co_await step.enter();
        if (!st) co_return std::move(st).take_error();
        std::lock_guard lock(tree_->mu);
        if (!tree_->exists_dir(parent_of(path))) co_return fail("No such file");
        // Replaces whatever node the path had, so creating over an existing file empties it.
        tree_->nodes[path] = FakeNode{false, {}, {0100644u, 0, 0}};
        co_return std::unique_ptr<usage::RemoteWriter>(std::make_unique<FakeWriter>(tree_, path));
    }
    core::Task<Status> remove_file(std::string path) override {
        FakeStep step(*tree_, "remove", path);
        auto st = co_await step.enter();
        if (!st) co_return st;
        std::lock_guard lock(tree_->mu);
        auto it = tree_->nodes.find(path);
        if (it == tree_->nodes.end() || it->second.dir) co_return fail("Failure");
        tree_->nodes.erase(it);
        co_return Status{};
    }

private:
    std::shared_ptr<FakeTree> tree_;
};

class FakeConnection final : public usage::RemoteConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeTree> tree) : tree_(std::move(tree)) {}
    core::Task<Result<std::unique_ptr<usage::RemoteFiles>>> open_sftp() override {
        // Counted before the hang and the error, so failed attempts are included. Opens are no
        // FakeStep and leave no line in the tree's log.
        ++opened;
        if (hang_open) co_await tree_->clock->sleep_until(core::Clock::time_point::max());
        if (open_error) co_return fail(*open_error);
        co_return std::unique_ptr<usage::RemoteFiles>(std::make_unique<FakeSftp>(tree_));
    }

    std::optional<std::string> open_error;
    bool hang_open = false;
    int opened = 0;

private:
    std::shared_ptr<FakeTree> tree_;
};

class FakeServers final : public usage::RemoteServers {
public:
    // The tree is copied into fresh and only then moved: fresh is declared before tree_ and so is
    // initialised first. With the members swapped, the connection would get a null tree.
    explicit FakeServers(std::shared_ptr<FakeTree> tree)
        : fresh(std::make_shared<FakeConnection>(tree)), tree_(std::move(tree)) {}

    // The id is recorded but selects nothing; a null result means that there is no live
    // connection.
    std::shared_ptr<usage::RemoteConnection> find_live(const std::string& server_id) override {
        lookups.push_back(server_id);
        return live;
    }
    // Hands out the same fresh connection every time, so its opened count adds up over calls. The
    // id is recorded even when connecting fails.
    core::Task<Result<std::shared_ptr<usage::RemoteConnection>>> connect(std::string server_id) override {
        connects.push_back(server_id);
        if (connect_error) co_return fail(*connect_error);
        co_return std::shared_ptr<usage::RemoteConnection>(fresh);
    }

    std::shared_ptr<FakeConnection> live;  // none unless set
    std::shared_ptr<FakeConnection> fresh;
    std::optional<std::string> connect_error;
    std::vector<std::string> lookups;
    std::vector<std::string> connects;

private:
    std::shared_ptr<FakeTree> tree_;
};

}  // namespace parlowen::testing
