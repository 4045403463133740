#include "support/sshd.hpp"

#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace parlowen::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty; descendants() relies on this for processes that end
// during its scan.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a program and answers its output; throws, with that output, when it does not exit with 0.
std::string run(const std::vector<std::string>& argv) {
    RunResult result = run_program(argv, inherited_environment());
    // A status of -1 (killed by a signal, or never started) and 127 (exec failed) count as
    // failures too.
    if (result.status != 0) throw std::runtime_error("failed: " + argv[0] + "\n" + result.out);
    return std::move(result.out);
}

// The word serves as ssh-keygen's -t argument and as part of the key's file name, so writing,
// configuring and fingerprinting a key agree on its path.
const char* keygen_type(HostKeyType t) {
    switch (t) {
        case HostKeyType::ed25519: return "ed25519";
        case HostKeyType::ecdsa: return "ecdsa";
        case HostKeyType::rsa: return "rsa";
    }
    return "ed25519";
}

// The port is released before it is returned, so another process can take it before sshd binds;
// launch() then tries again with a new one.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Every process below `root` (sshd forks a process per connection, which starts its own
// session), found through the parent ids in /proc.
std::set<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // last one is sought: "42 (a) b) S 7" leaves "S 7", which gives parent 7.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        children.emplace(ppid, static_cast<pid_t>(std::stol(name)));
    }
    // Walks down from `root`, which is not itself added, so callers signal it separately. The set
    // also keeps a process from being visited twice.
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it) {
            if (found.insert(it->second).second) todo.push_back(it->second);
        }
    }
    return found;
}

}  // namespace

// The ECDSA name is tied to the 256-bit curve that make_key_pair() asks for.
std::string host_key_algorithm(HostKeyType type) {
    switch (type) {
        case HostKeyType::ed25519: return "ssh-ed25519";
        case HostKeyType::ecdsa: return "ecdsa-sha2-nistp256";
        case HostKeyType::rsa: return "ssh-rsa";
    }
    return {};
}

bool test_user_exists() { return ::getpwnam(test_user) != nullptr; }

std::string make_key_pair(const fs::path& path, const std::string& type, const std::string& passphrase) {
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "", "-f", path.string()};
    if (type == "ecdsa") {
        argv.insert(argv.end(), {"-b", "256"});
    } else if (type == "rsa") {
        argv.insert(argv.end(), {"-b", "2048"});
    }
    // ssh-keygen asks before it overwrites a file, so old ones go first; removing a missing file
    // is no error.
    fs::remove(path);
    fs::remove(path.string() + ".pub");
    run(argv);
    std::string pub = slurp(path.string() + ".pub");
    while (!pub.empty() && (pub.back() == '\n' || pub.back() == '\r')) pub.pop_back();
    return pub;
}

Sshd::Sshd(std::vector<HostKeyType> host_keys) : key_types_(std::move(host_keys)) {
    std::string tmpl = (fs::temp_directory_path() / "parlowen-sshd-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // The test account reads authorized_keys from here (sshd reads it as that user).
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Creates the file empty, since setting permissions on a missing file would throw.
    std::ofstream(dir_ / "authorized_keys").flush();
    fs::permissions(dir_ / "authorized_keys", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    // sshd refuses to start without its privilege separation folder.
    ::mkdir("/run/sshd", 0755);
    make_host_keys();
    launch();
}

Sshd::~Sshd() {
    kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// A new generation gives new file names: with generation_ at 1 before the call, an rsa key goes to
// host_rsa_2. Earlier files stay until the folder is removed.
void Sshd::make_host_keys() {
    ++generation_;
    for (const auto t : key_types_) {
        make_key_pair(dir_ / ("host_" + std::string(keygen_type(t)) + "_" + std::to_string(generation_)), keygen_type(t));
    }
}

void Sshd::write_config() const {
    std::ofstream conf(dir_ / "sshd_config", std::ios::trunc);
    // The extra settings come first because sshd keeps the first value it reads for most keywords,
    // so they win over the defaults below.
    conf << extra_config_ << "ListenAddress 127.0.0.1\n"
         << "Port " << port_ << "\n";
    for (const auto t : key_types_) {
        conf << "HostKey " << (dir_ / ("host_" + std::string(keygen_type(t)) + "_" + std::to_string(generation_))).string()
             << "\n";
    }
    conf << "PidFile none\n"
         << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
         << "StrictModes no\n"
         << "UsePAM yes\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication yes\n"
         << "PubkeyAuthentication yes\n"
         << "PermitRootLogin no\n"
         << "AllowTcpForwarding yes\n"
         << "PermitTTY yes\n"
         << "PrintMotd no\n"
         << "MaxStartups 64\n"
         << "MaxSessions 64\n"
         << "LogLevel VERBOSE\n"
         << "Subsystem sftp /usr/lib/openssh/sftp-server\n";
}

void Sshd::launch() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A restart tries its former port first; a new one is picked only when there is none yet
        // or an attempt failed.
        if (port_ == 0 || attempt > 0) port_ = free_port();
        write_config();
        const fs::path log_path = dir_ / "sshd.log";
        const std::string conf = (dir_ / "sshd_config").string();
        // Truncating matters: on the same port, the listening line of the previous run would pass
        // for this one's.
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // -D keeps sshd in the foreground, so this pid stays the daemon's, and -e sends its log to
        // stderr, here the log file.
        const pid_t pid =
            spawn({"/usr/sbin/sshd", "-D", "-e", "-f", conf}, inherited_environment(), null_fd, log_fd, log_fd);
        ::close(log_fd);
        ::close(null_fd);
        pid_ = pid;
        const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_);
        // A hang guard: sshd on a busy machine can take seconds to listen.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (log().find(ready) != std::string::npos) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Already reaped, so the number may be reused; -1 keeps kill() from signalling it.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string text = log();
        kill();
        // Only a taken port is worth another attempt; other failures, a timeout included, end with
        // the log as the message.
        if (text.find("Address already in use") == std::string::npos) {
            throw std::runtime_error("sshd did not start:\n" + text);
        }
    }
    throw std::runtime_error("sshd did not start: no free port");
}

void Sshd::authorize_key(const std::string& public_key_line) {
    // sshd reads this file at each sign-in, so a running server accepts the key without a restart.
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << public_key_line << "\n";
}

std::string Sshd::host_key_fingerprint(HostKeyType type) const {
    const fs::path pub = dir_ / ("host_" + std::string(keygen_type(type)) + "_" + std::to_string(generation_) + ".pub");
    // "256 SHA256:… comment (ED25519)"
    std::istringstream line(run({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()}));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

void Sshd::kill() {
    if (pid_ <= 0) return;
    // Stopped first, so that it accepts no connection while its tree is looked up.
    ::kill(pid_, SIGSTOP);
    // Looked up before the daemon dies, because its children then get another parent and could no
    // longer be found from pid_.
    const auto below = descendants(pid_);
    ::kill(pid_, SIGKILL);
    for (const pid_t p : below) ::kill(p, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Open connections stay up in the kernel but get no answer from sshd. The daemon stops first so
// that it forks nothing during the lookup.
void Sshd::freeze() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    for (const pid_t p : descendants(pid_)) ::kill(p, SIGSTOP);
}

void Sshd::thaw() {
    if (pid_ <= 0) return;
    // The daemon continues last, so the tree below it is still the one that was looked up.
    for (const pid_t p : descendants(pid_)) ::kill(p, SIGCONT);
    ::kill(pid_, SIGCONT);
}

void Sshd::restart(std::vector<HostKeyType> host_keys) {
    // The old server must go first: it holds the port that launch() tries again.
    kill();
    key_types_ = std::move(host_keys);
    make_host_keys();
    launch();
}

std::string Sshd::log() const { return slurp(dir_ / "sshd.log"); }

}  // namespace parlowen::testing
