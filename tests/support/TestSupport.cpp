/*
 * Gives the tests file lookup, temporary folders, child processes, tag stripping, environment
 * changes and case names. RunPython and TagDump build an argument vector and hand it to
 * RunCommand, which collects both outputs until they end and then reaps the child. TagDump turns a
 * nonzero status, including the -1 of a program that could not start, into failure text. TempDir
 * and ScopedEnv hold state for their lifetime and undo it in their destructors.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

extern char **environ;

namespace vmtest {

fs::path FixturePath(const std::string &name) {
    return fs::path(VM_FIXTURES_DIR) / name;
}

std::optional<fs::path> CorpusDir() {
    fs::path dir(VM_CORPUS_DIR);
    // With an error code, a missing folder answers false instead of throwing.
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    auto dir = CorpusDir();
    if (!dir) return files;
    for (const auto &entry : fs::recursive_directory_iterator(*dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the list the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

TempDir::TempDir() {
    std::string base = (fs::temp_directory_path() / "vmtest-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in a null.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// Passes error codes throughout, since an exception must not leave a destructor. Each folder gets
// its owner rights back before the iterator steps into it.
TempDir::~TempDir() {
    std::error_code ec;
    // Restore write access so that read-only test files can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path TempDir::copy(const fs::path &source, const std::string &newName) const {
    fs::path target = path_ / (newName.empty() ? source.filename().string() : newName);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    // copy_file carries the source's permissions over, so a copy of a read-only fixture would
    // otherwise refuse to be changed.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return target;
}

std::vector<unsigned char> ReadFileBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CommandResult RunCommand(const std::vector<std::string> &argv, const std::string &stdinText) {
    CommandResult result;
    if (argv.empty()) return result;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the duplicates made as 0, 1 and
    // 2 lose that flag and survive. A child holding the write end of its own input would never see
    // it end.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once: while it still held a write end of an output
    // pipe, read would not report the end of that output.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    if (!stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], stdinText.data(), stdinText.size());
        (void)ignored;
    }
    close(inPipe[1]);
    // Both outputs are drained together, because a child blocked on a full error pipe would never
    // finish the output pipe.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the stream that is still open can go on
                // alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    // The bound includes p.size() so that an empty last entry counts: "/bin:" tries /bin/name,
    // then plain name in the current folder.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        fs::path candidate = fs::path(p.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

CommandResult RunPython(const std::string &script, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

std::vector<unsigned char> StreamBetweenTags(std::vector<unsigned char> b) {
    for (size_t i = 0; i + 10 <= b.size();) {
        const bool header = b[i] == 'I' && b[i + 1] == 'D' && b[i + 2] == '3' && b[i + 3] >= 2 &&
                            b[i + 3] <= 4 && b[i + 4] != 0xff && !(b[i + 6] & 0x80) && !(b[i + 7] & 0x80) &&
                            !(b[i + 8] & 0x80) && !(b[i + 9] & 0x80);
        if (!header) {
            ++i;
            continue;
        }
        // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257. The ten header
        // bytes come on top, and ten more when flag 0x10 announces a footer, so such a tag at 0
        // without one ends at 267.
        const size_t size =
            (size_t(b[i + 6]) << 21) | (size_t(b[i + 7]) << 14) | (size_t(b[i + 8]) << 7) | size_t(b[i + 9]);
        size_t end = i + 10 + size + ((b[i + 5] & 0x10) ? 10 : 0);
        if (end > b.size()) {
            // Past the start, an overlong size means that audio bytes merely resemble a header, so
            // the scan moves on by one byte.
            if (i != 0) {
                ++i;
                continue;
            }
            end = b.size();
        }
        // i stays put, so a second tag directly behind the removed one is tested next.
        b.erase(b.begin() + long(i), b.begin() + long(end));
    }
    size_t e = b.size();
    auto le = [&](size_t at) {
        return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
               (uint32_t(b[at + 3]) << 24);
    };
    // Trailing tags can stand in either order, so the checks repeat until a pass removes nothing.
    // Only e moves; the bytes are cut once at the end.
    for (bool changed = true; changed;) {
        changed = false;
        if (e >= 128 && b[e - 128] == 'T' && b[e - 127] == 'A' && b[e - 126] == 'G') {
            e -= 128;
            changed = true;
        }
        if (e >= 32 && std::string(b.begin() + long(e - 32), b.begin() + long(e - 24)) == "APETAGEX") {
            // The APE footer's size field counts the items and the footer but not the optional
            // 32-byte header, which the top flag bit reports.
            const size_t size = le(e - 20) + ((le(e - 12) & 0x80000000u) ? 32 : 0);
            if (size > e) return {};
            e -= size;
            changed = true;
        }
    }
    b.resize(e);
    return b;
}

std::string TagDump(const fs::path &file) {
    const std::string script = std::string(VM_SOURCE_DIR) + "/tests/support/tagdump.py";
    CommandResult result = RunCommand({"/usr/bin/python3", script, file.string()});
    std::string out = result.exitStatus == 0 ? result.out : "{\"dump failed\": true}" + result.err;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
    // The old value is copied, since setenv may invalidate getenv's pointer. An unset variable
    // leaves old_ empty and is unset again later, not set to "". Overlapping changes to one name
    // must be undone in reverse order.
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string TestName(const std::string &text) {
    std::string name = text.empty() ? "_" : text;
    // isalnum is undefined for negative values, hence the cast. Replacement goes byte by byte, so
    // a multibyte character can give several underscores.
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::vector<std::string> TestNames(const std::vector<std::string> &texts) {
    std::vector<std::string> names;
    std::map<std::string, int> uses;
    for (const std::string &text : texts)
        ++uses[names.emplace_back(TestName(text))];
    // Names that occur once are reserved first, so a generated name cannot collide with them.
    // "a-b", "a_b" and "a_b_0" become "a_b_0_", "a_b_1" and "a_b_0": the first finds its indexed
    // name taken and gains an underscore.
    std::set<std::string> taken;
    for (const auto &[name, count] : uses)
        if (count == 1) taken.insert(name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (uses[names[i]] == 1) continue;
        std::string unique = names[i] + "_" + std::to_string(i);
        while (!taken.insert(unique).second)
            unique += "_";
        names[i] = unique;
    }
    return names;
}

std::string InfoToolPath() {
    return VM_INFO_TOOL;
}

} // namespace vmtest
