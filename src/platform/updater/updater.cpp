/*
 * Reads the updater's plugin settings, fetches and judges the release manifest, and downloads,
 * verifies and installs a newer build. check first clears staged files that a dead run left, then
 * fetches the manifest and turns it into an Update. download_and_install streams the release into
 * a staged file beside the installed program while hashing it, verifies the minisign signature
 * over that digest, and only then renames the file into place. A process-wide gate lets one
 * download run at a time, and UpdateResources keeps found updates under numeric ids for the page.
 */
#include "platform/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/updater/minisign.h"
#include "platform/updater/version.h"
#include "util/json.h"

namespace tolvan::platform::updater {

namespace {

// 1 << 20 is 1 MiB, the most that check reads of a manifest.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

std::string errno_text(int err) { return std::strerror(err); }

// A missing key and a value of another type both count as absent.
std::optional<std::string> optional_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A temporary file beside the installed program, removed unless committed.
class StagedFile {
public:
    // For target /opt/app/meet the pattern is /opt/app/.meet.update-XXXXXX. mkostemp fills in the
    // six X characters in place, which is why the name is a writable char vector.
    static Result<StagedFile> create(const std::filesystem::path& target) {
        std::filesystem::path dir = target.parent_path();
        if (dir.empty()) dir = ".";
        // Built by appending to one string: GCC 12 at -O3 takes `"." + name + ...`
        // for an overlapping copy and warns (-Wrestrict), which it is not.
        std::string leaf = ".";
        leaf += target.filename().string();
        leaf += ".update-XXXXXX";
        std::string pattern = (dir / leaf).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return Error("cannot write into " + dir.string()).caused_by(errno_text(errno));
        return StagedFile(fd, std::filesystem::path(name.data()));
    }

    // The source gives up its descriptor and path, so its destructor neither closes nor unlinks
    // the moved file.
    StagedFile(StagedFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; o.path_.clear(); }
    StagedFile(const StagedFile&) = delete;
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        // path_ is cleared only after a successful rename, so an uncommitted or failed stage is
        // removed here.
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    Result<void> write(std::string_view bytes) {
        // write may take fewer bytes than asked or be interrupted; the loop resumes from where the
        // last write stopped.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error("cannot write the update to " + path_.string()).caused_by(errno_text(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return ok();
    }

    // Gives the file the mode, flushes it and renames it over `target`.
    Result<void> commit(const std::filesystem::path& target, mode_t mode) {
        if (::fchmod(fd_, mode) != 0) return Error("cannot set the update's permissions").caused_by(errno_text(errno));
        if (::fsync(fd_) != 0) return Error("cannot flush the update to disk").caused_by(errno_text(errno));
        // fd_ is cleared before close, so the destructor never closes the descriptor a second
        // time, even when close fails.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return Error("cannot flush the update to disk").caused_by(errno_text(errno));
        // A failed rename leaves path_ set, so the destructor removes the staged file. A rename
        // within one directory replaces the target in a single step.
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return Error("cannot put the update in place of " + target.string()).caused_by(errno_text(errno));
        }
        path_.clear();
        // Make the rename itself durable.
        std::filesystem::path dir = target.parent_path();
        // Best effort: a directory that cannot be opened or synced does not fail an install whose
        // rename has already happened.
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return ok();
    }

private:
    StagedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// Downloads are serialised across the whole process, and the clean-up of what a
// dead run left behind takes the same lock, so it never removes the file of a
// download that is running.
struct InstallGate {
    std::mutex mu;
    bool downloading = false;
};

// Never destroyed: a download runs on a detached thread that may outlive
// static destruction at exit.
InstallGate& install_gate() {
    static InstallGate* gate = new InstallGate;
    return *gate;
}

// True for the name mkostemp gives a staged release of `program`:
// "." + program + ".update-" and six letters or digits.
bool is_staged_name(const std::string& name, const std::string& program) {
    // For program "meet" this accepts ".meet.update-a1B2c3" and refuses a shorter tail or one with
    // punctuation.
    const std::string prefix = "." + program + ".update-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Removes staged releases that a run which died mid-download left beside the
// installed program. Best effort: what cannot be read or removed stays.
// Called with the gate held and no download running.
void remove_stale_staged_files(const std::filesystem::path& installed) {
    namespace fs = std::filesystem;
    fs::path dir = installed.parent_path();
    if (dir.empty()) dir = ".";
    const std::string program = installed.filename().string();
    std::error_code ec;
    // An error opening or advancing the iterator ends the sweep quietly.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_staged_name(path.filename().string(), program)) continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link with a staged-looking name is left alone
        // and only regular files are unlinked.
        if (!fs::is_regular_file(fs::symlink_status(path, type_ec))) continue;
        ::unlink(path.c_str());
    }
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // 67108864 gives "64 MiB"; a size that is not a whole number of MiB, such as 1000, is shown in
    // bytes.
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

Result<UpdaterConfig> updater_config(const nlohmann::ordered_json& plugin_entry, const std::string& current_version,
                                     const std::filesystem::path& installed_path, const std::string& extra_ca_file,
                                     std::uint64_t max_download_bytes) {
    if (!plugin_entry.is_object()) return Error("the updater has no configuration");
    auto endpoints = plugin_entry.find("endpoints");
    // Only the first endpoint is used, and it must be a string; later entries are never read.
    if (endpoints == plugin_entry.end() || !endpoints->is_array() || endpoints->empty() ||
        !endpoints->front().is_string()) {
        return Error("the updater has no endpoint configured");
    }
    auto pubkey = plugin_entry.find("pubkey");
    if (pubkey == plugin_entry.end() || !pubkey->is_string()) return Error("the updater has no public key configured");
    UpdaterConfig c;
    c.endpoint = endpoints->front().get<std::string>();
    c.pubkey = pubkey->get<std::string>();
    c.current_version = current_version;
    c.installed_path = installed_path;
    c.max_download_bytes = max_download_bytes;
    // The target, such as "linux-x86_64", is the key that read_manifest looks up under the
    // manifest's platforms.
    c.target = current_target();
    c.fetch.user_agent = "TolvanMeet/" + current_version;
    c.fetch.extra_ca_file = extra_ca_file;
    return c;
}

std::string current_target() {
    struct utsname u {};
    if (::uname(&u) != 0) return "linux-unknown";
    return std::string("linux-") + u.machine;
}

nlohmann::json Update::to_page_record(std::uint32_t rid) const {
    nlohmann::json j = nlohmann::json::object();
    j["version"] = version;
    j["currentVersion"] = current_version;
    // An absent date or absent notes reach the page as null rather than being left out.
    j["date"] = date ? nlohmann::json(*date) : nlohmann::json(nullptr);
    j["body"] = body ? nlohmann::json(*body) : nlohmann::json(nullptr);
    j["rid"] = rid;
    return j;
}

Result<std::optional<Update>> read_manifest(const std::string& text, const std::string& current_version,
                                            const std::string& target) {
    // The running version is parsed first, so a bad running version fails every check, whatever
    // the manifest holds.
    auto current = Version::parse(current_version);
    if (!current) return Error("the running version " + current_version + " is not a semantic version");
    auto parsed = util::json::parse_value_lenient(text);
    if (!parsed || !parsed->is_object()) return Error("the release manifest is not a JSON object");
    const nlohmann::json& m = *parsed;
    auto version_text = optional_text(m, "version");
    if (!version_text) return Error("the release manifest has no version");
    auto version = Version::parse(*version_text);
    if (!version) return Error("the release manifest's version " + *version_text + " is not a semantic version");
    // A release that is_newer does not accept yields an empty optional rather than an error. This
    // happens before platforms is read, so such a manifest need not list this target.
    if (!is_newer(*version, *current)) return std::optional<Update>();

    auto platforms = m.find("platforms");
    if (platforms == m.end() || !platforms->is_object() || !platforms->contains(target) ||
        !platforms->at(target).is_object()) {
        return Error("the release manifest has no build for " + target);
    }
    const auto& build = platforms->at(target);
    auto url = optional_text(build, "url");
    auto signature = optional_text(build, "signature");
    if (!url || url->empty()) return Error("the release manifest has no download address for " + target);
    if (!signature || signature->empty()) return Error("the release manifest has no signature for " + target);

    Update u;
    // The version is kept as the manifest wrote it, not rebuilt from the parsed form.
    u.version = *version_text;
    u.current_version = current_version;
    u.date = optional_text(m, "pub_date");
    u.body = optional_text(m, "notes");
    u.url = *url;
    u.signature = *signature;
    return std::optional<Update>(std::move(u));
}

Result<std::optional<Update>> Updater::check() const {
    {
        InstallGate& gate = install_gate();
        std::lock_guard lock(gate.mu);
        // The sweep is skipped while a download runs, because that download's staged file has the
        // same name pattern. The lock is released before the network fetch.
        if (!gate.downloading) remove_stale_staged_files(config_.installed_path);
    }
    auto text = fetch_text(config_.fetch, config_.endpoint, kMaxManifestBytes);
    if (!text) return Error("update check failed").caused_by(text.error());
    auto update = read_manifest(*text, config_.current_version, config_.target);
    if (!update) return Error("update check failed").caused_by(update.error());
    return update;
}

Result<void> Updater::download_and_install(const Update& update) const {
    InstallGate& gate = install_gate();
    {
        std::lock_guard lock(gate.mu);
        // A second caller is refused, not queued.
        if (gate.downloading) return Error("an update is already being downloaded and installed");
        gate.downloading = true;
    }
    // Clears the flag on every return below, the early error returns included.
    struct EndOfDownload {
        InstallGate& gate;
        ~EndOfDownload() {
            std::lock_guard lock(gate.mu);
            gate.downloading = false;
        }
    } end_of_download{gate};

    auto key = MinisignPublicKey::from_config(config_.pubkey);
    if (!key) return Error("the updater has no valid public key").caused_by(key.error());
    auto sig = MinisignSignature::from_base64(update.signature);
    if (!sig) return Error("the update's signature is not valid").caused_by(sig.error());

    struct stat st {};
    mode_t mode = 0755;
    // The new file takes the installed file's permission bits, setuid, setgid and sticky included;
    // 0755 is used when stat fails.
    if (::stat(config_.installed_path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    auto staged = StagedFile::create(config_.installed_path);
    if (!staged) return Error("update install failed").caused_by(staged.error());
    Blake2b512 hash;
    std::uint64_t received = 0;
    auto fetched = fetch_stream(config_.fetch, update.url, [&](std::string_view piece) -> Result<void> {
        // received never exceeds the limit, so the subtraction cannot wrap. With a limit of 100,
        // 90 received and a piece of 20, 20 > 10 fails.
        if (piece.size() > config_.max_download_bytes - received) {
            return Error("the release is larger than the download limit of " + size_text(config_.max_download_bytes));
        }
        received += piece.size();
        // Hashing and writing the same piece keeps the digest exactly that of the staged bytes.
        hash.update(piece);
        return staged->write(piece);
    });
    if (!fetched) return Error("update download failed").caused_by(fetched.error());

    // Verification comes before commit, so a file whose signature fails is never renamed in;
    // returning drops staged, which unlinks it.
    if (auto v = verify_prehashed(*key, *sig, hash.finish()); !v) {
        return Error("the update's signature is not valid").caused_by(v.error());
    }
    if (auto c = staged->commit(config_.installed_path, mode); !c) {
        return Error("update install failed").caused_by(c.error());
    }
    return ok();
}

std::uint32_t UpdateResources::add(Update update) {
    std::lock_guard lock(mu_);
    // Ids come from a counter read under the lock, so concurrent adds get distinct ids.
    std::uint32_t rid = next_++;
    updates_.emplace(rid, std::move(update));
    return rid;
}

std::optional<Update> UpdateResources::get(std::uint32_t rid) const {
    std::lock_guard lock(mu_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released; an unknown id gives nullopt.
    return it->second;
}

}  // namespace tolvan::platform::updater
