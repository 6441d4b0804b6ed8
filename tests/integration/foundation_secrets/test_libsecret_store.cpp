// The token item on a real gnome-keyring. The round trip uses the keyring of
// the test session (scripts/with-test-env) under an application identifier of
// its own. Locked and missing keyrings are set up on private buses of the
// test's own, with a separate probe process, so the shared keyring's lock
// state is never touched (and a locked lookup there would call up an unlock
// prompt that nobody answers).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/secrets/libsecret_store.h"
#include "state/tokens.h"
#include "support/temp_dir.h"

// spawn copies this environment into each child and replaces the keys the caller passes.
extern char** environ;

namespace tolvan::state {

// Readable failure messages (test tokens only).
void PrintTo(const Tokens& t, std::ostream* os) {
    *os << tokens_json(t);
}

namespace {

namespace fs = std::filesystem;

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'. Service names, paths and addresses
// pass through here before run() sees them.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// status stays -1 when popen fails or the command did not exit normally, and otherwise holds the
// exit code.
struct CommandOutput {
    int status = -1;
    std::string out;
};

// Reads standard output to EOF before pclose, which waits for the shell. Standard error is
// captured only when the command itself redirects it.
CommandOutput run(const std::string& command) {
    CommandOutput r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The process id keeps concurrent runs from sharing a keyring item, and `what` keeps the tests of
// one run apart. For example, pid 4242 with "locked" ends in "-4242-locked".
std::string unique_service(const char* what) {
    return "com.tolvan.meet.test-" + std::to_string(getpid()) + "-" + what;
}

std::string search_command(const std::string& service) {
    return "secret-tool search --all service " + quote(service) + " account zuno-id";
}

// The items `secret-tool search --all` finds: one map per item with its
// "label", "secret", "schema", ... lines (standard output).
std::vector<std::map<std::string, std::string>> search_items(const std::string& service) {
    // A line that starts with '[' opens a new item, and each later "key = value" line goes into
    // the newest item. Lines before the first header are skipped because items is still empty.
    auto r = run(search_command(service) + " 2>/dev/null");
    std::vector<std::map<std::string, std::string>> items;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            items.emplace_back();
            continue;
        }
        auto eq = line.find(" = ");
        if (eq == std::string::npos || items.empty()) continue;
        items.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return items;
}

// The "attribute.<name> = <value>" lines of the same search, which secret-tool
// writes to standard error (meaningful when one item is found).
std::map<std::string, std::string> search_attributes(const std::string& service) {
    // Redirections apply from left to right. Standard error is first pointed at the pipe, and then
    // standard output is sent to /dev/null, so only standard error is read. In the reverse order
    // both would be lost.
    auto r = run(search_command(service) + " 2>&1 >/dev/null");
    std::map<std::string, std::string> attributes;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find(" = ");
        // substr(10) skips the 10 characters of "attribute.", so "attribute.service = x" becomes
        // service → x.
        if (line.rfind("attribute.", 0) == 0 && eq != std::string::npos)
            attributes[line.substr(10, eq - 10)] = line.substr(eq + 3);
    }
    return attributes;
}

// Each test gets an item under a service named after the test, and TearDown deletes it whether the
// test passed or not, so the session keyring keeps no leftovers. Members are initialized in
// declaration order, so service exists before store is built from it.
class KeyringItem : public ::testing::Test {
protected:
    void TearDown() override { delete_token_entry(*store); }
    const std::string service = unique_service(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<platform::secrets::Store> store = token_keychain_entry(service);
};

TEST_F(KeyringItem, RoundTripThroughTheSessionKeyring) {
    auto first = store->read();
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(read_token_entry(*store), std::nullopt);

    // The access token holds a quote, a newline and a non-ASCII character, to check that JSON
    // escaping survives the keyring. There is no refresh token.
    const Tokens t1{"access-\"one\"\n\u00e9", std::nullopt, 1700000000};
    auto w1 = write_token_entry(*store, t1);
    ASSERT_TRUE(w1.ok()) << w1.error().full_text();
    EXPECT_EQ(read_token_entry(*store), t1);

    // What any other keyring client sees: the compact JSON as the password,
    // under exactly the two attributes, in one item.
    auto lookup = run("secret-tool lookup service " + quote(service) + " account zuno-id");
    // The exit status is 0 only when a matching item exists, and the printed secret must be
    // exactly the compact JSON.
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.out, tokens_json(t1));
    auto items = search_items(service);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(search_attributes(service),
              (std::map<std::string, std::string>{{"service", service}, {"account", "zuno-id"}}));
    EXPECT_EQ(items[0]["label"], "Tolvan Meet sign-in");

    // Another application identifier is another item.
    auto other = token_keychain_entry(service + ".other");
    EXPECT_EQ(read_token_entry(*other), std::nullopt);

    // Writing again replaces the one item.
    const Tokens t2{"access-two", "refresh-two", -1};
    ASSERT_TRUE(write_token_entry(*store, t2).ok());
    EXPECT_EQ(read_token_entry(*store), t2);
    EXPECT_EQ(search_items(service).size(), 1u);
    EXPECT_EQ(run("secret-tool lookup service " + quote(service) + " account zuno-id").out,
              R"({"access_token":"access-two","refresh_token":"refresh-two","expires_at":-1})");

    delete_token_entry(*store);
    auto gone = store->read();
    ASSERT_TRUE(gone.ok()) << gone.error().full_text();
    EXPECT_FALSE(gone->has_value());
    // After deletion the lookup must find nothing and exit with a nonzero status.
    EXPECT_NE(run("secret-tool lookup service " + quote(service) + " account zuno-id").status, 0);
    EXPECT_TRUE(search_items(service).empty());

    // Removing what is not there is not an error.
    EXPECT_TRUE(store->remove().ok());
}

TEST_F(KeyringItem, UnreadableTextMeansSignedOutAndIsLeftAlone) {
    // The raw store accepts any text. read_token_entry treats text that does not parse as signed
    // out, and the raw read afterwards shows that the item was not removed.
    ASSERT_TRUE(store->write("not json").ok());
    EXPECT_EQ(read_token_entry(*store), std::nullopt);
    auto raw = store->read();
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(*raw, std::optional<std::string>("not json"));
}

TEST_F(KeyringItem, RefusesATextThatWouldBeCutShort) {
    ASSERT_TRUE(store->write("kept").ok());
    // Five bytes with a NUL at index 2 would be stored as "ab" if handled as a C string. The write
    // must be refused, and the earlier value must stay.
    auto r = store->write(std::string("ab\0cd", 5));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(*store->read(), std::optional<std::string>("kept"));
}

// A D-Bus session bus of the test's own, optionally with a gnome-keyring on
// it (unlocked, its files in a temporary folder). It activates no services,
// so nothing shows a prompt.
class PrivateSession {
public:
    // First starts dbus-daemon on a socket in the temporary folder and waits for the socket file.
    // When a keyring is wanted, it then starts gnome-keyring-daemon on that bus with XDG folders
    // inside the temporary folder, and waits until the bus reports an owner for the Secret Service
    // name. ready_ is false if either wait runs out.
    explicit PrivateSession(bool with_keyring) {
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "runtime");
        // The XDG base directory rules require the runtime folder to be 0700.
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const auto socket = dir_ / "bus";
        address_ = "unix:path=" + socket.string();
        test::write_file(dir_ / "bus.conf",
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>" + address_ + "</listen>\n"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        bus_pid_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                         {}, std::nullopt, dir_ / "bus.log");
        ready_ = wait_for([&] { return fs::exists(socket); });
        if (!ready_ || !with_keyring) return;
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                             {{"DBUS_SESSION_BUS_ADDRESS", address_},
                              {"XDG_DATA_HOME", (dir_ / "data").string()},
                              {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                              {"HOME", (dir_ / "home").string()},
                              {"GNOME_KEYRING_CONTROL", ""}},
                             std::string("private-test\n"), dir_ / "keyring.log");
        ready_ = wait_for([&] {
            return run("dbus-send --bus=" + quote(address_) +
                       " --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner"
                       " string:org.freedesktop.secrets 2>/dev/null")
                       .out.find("boolean true") != std::string::npos;
        });
    }

    // Stops the keyring before the bus, and waits for each one to exit so neither is left as a
    // zombie. A pid of zero or less means that process never started.
    ~PrivateSession() {
        for (pid_t pid : {keyring_pid_, bus_pid_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    std::string logs() const {
        std::string text;
        for (const char* name : {"bus.log", "keyring.log"})
            if (fs::exists(dir_ / name)) text += test::read_file(dir_ / name);
        return text;
    }

private:
    // Builds the environment by copying environ without the keys in env, then adding each pair of
    // env whose value is not empty, so an empty value removes a variable. Standard input is the
    // pipe when input is given, and otherwise /dev/null. Standard output is appended to the log
    // file, and standard error is joined to it. Returns -1 when the launch fails.
    static pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::optional<std::string>& input, const fs::path& log) {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!env.count(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
        }
        for (const auto& [k, v] : env)
            if (!v.empty()) env_strings.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input) {
            // O_CLOEXEC keeps the pipe ends out of the child, and only the dup2 copy on descriptor
            // 0 survives exec.
            if (pipe2(fds, O_CLOEXEC) != 0) return -1;
            posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // File actions run in order, so descriptor 1 must be opened on the log before it is copied
        // to 2.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (input) {
            close(fds[0]);
            // After the write, the parent closes its end so the child sees EOF after the password.
            // The input is a single short line.
            if (pid > 0 && write(fds[1], input->data(), input->size()) < 0) { /* the log tells */ }
            close(fds[1]);
        }
        return pid;
    }

    template <typename Ready>
    static bool wait_for(Ready ready) {
        // Polls up to 200 times at 25 ms, which is about five seconds.
        for (int i = 0; i < 200; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // dir_ is declared first, so it exists before the constructor body uses it and outlives the
    // destructor body that stops the daemons writing into it.
    test::TempDir dir_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    bool ready_ = false;
};

// Runs the probe on the given bus and returns its answer lines by command.
std::map<std::string, std::string> probe(const std::string& bus_address, const std::string& service,
                                         const std::string& commands) {
    // The bus address is set only for the probe process, and the command words stay unquoted so
    // they split into separate arguments. Standard error is dropped.
    auto r = run("env DBUS_SESSION_BUS_ADDRESS=" + quote(bus_address) + " " + quote(TOLVAN_SECRETS_PROBE) + " " +
                 quote(service) + " " + commands + " 2>/dev/null");
    std::map<std::string, std::string> answers;
    std::istringstream in(r.out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // Number repeated commands: "read", "read#2", ...
        std::string key = line.substr(0, colon);
        if (answers.count(key)) key += "#" + std::to_string(++n);
        answers[key] = line.substr(colon + 2);
    }
    return answers;
}

// Needs the "error " prefix plus at least one more character, so an error with empty text does not
// count.
bool is_error(const std::string& answer) { return answer.rfind("error ", 0) == 0 && answer.size() > 6; }

TEST(LockedKeyring, MeansSignedOutAndRefusesWrites) {
    PrivateSession session(/*with_keyring=*/true);
    ASSERT_TRUE(session.ready()) << session.logs();
    const std::string service = unique_service("locked");

    // This first probe process writes and reads while the keyring is still unlocked.
    auto before = probe(session.address(), service, "write-tokens first read-tokens");
    ASSERT_EQ(before["write-tokens"], "ok") << session.logs();
    ASSERT_EQ(before["read-tokens"], "first");

    auto locked = probe(session.address(), service, "lock read read-tokens write-tokens second remove");
    ASSERT_EQ(locked["lock"], "ok") << session.logs();
    // A locked keyring answers the lookup with nothing, and no error.
    EXPECT_EQ(locked["read"], "none");
    EXPECT_EQ(locked["read-tokens"], "none");
    EXPECT_TRUE(is_error(locked["write-tokens"])) << locked["write-tokens"];
    // The refused write's error text must not contain the token value.
    EXPECT_EQ(locked["write-tokens"].find("second"), std::string::npos);
    // Removal cannot reach the locked item either, and says nothing of it.
    EXPECT_EQ(locked["remove"], "ok");
}

TEST(MissingKeyring, MeansSignedOutAndEveryCallReportsAnError) {
    PrivateSession without_service(/*with_keyring=*/false);
    ASSERT_TRUE(without_service.ready()) << without_service.logs();
    test::TempDir nowhere;
    // The outer session must outlive the loop, because the first case uses its address.
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"bus without a Secret Service", without_service.address()},
        {"no bus at all", "unix:path=" + (nowhere / "no-bus").string()},
    };
    for (const auto& c : cases) {
        auto a = probe(c.address, unique_service("missing"), "read read-tokens write-tokens t remove");
        EXPECT_TRUE(is_error(a["read"])) << c.name << ": " << a["read"];
        // read-tokens gives none even here, where the raw read reports an error.
        EXPECT_EQ(a["read-tokens"], "none") << c.name;
        EXPECT_TRUE(is_error(a["write-tokens"])) << c.name << ": " << a["write-tokens"];
        EXPECT_TRUE(is_error(a["remove"])) << c.name << ": " << a["remove"];
    }
}

}  // namespace
}  // namespace tolvan::state
