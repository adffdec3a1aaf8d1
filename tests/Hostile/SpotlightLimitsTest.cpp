// A Spotlight tool that never exits, or that writes without end: it is killed
// at its limit (with whatever it started) and counts as no answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <signal.h>

#include "FullTagHandle.h"
#include "HostileSupport.h"
#include "Platform/System/TaskLauncher.h"

using hostile::Meter;
using vmtest::ScopedEnv;
using vmtest::TempDir;

namespace {

namespace fs = std::filesystem;

const char kAnswer[] = "<plist version=\"1.0\"><dict><key>kMDItemAlbum</key><string>From the tool</string>"
                       "<key>kMDItemMediaTypes</key><array><string>Sound</string></array></dict></plist>";

// A tool script in a private folder; body runs with the tool's arguments.
class Tool {
public:
    explicit Tool(const std::string &body) : script_(dir_.path() / "mdls"), tmp_(dir_.path() / "tmp") {
        fs::create_directory(tmp_);
        fs::permissions(tmp_, fs::perms::owner_all);
        std::ofstream(script_) << "#!/bin/sh\necho $$ > '" << (dir_.path() / "pid").string() << "'\n" << body;
        fs::permissions(script_, fs::perms::owner_all);
        tool_ = std::make_unique<ScopedEnv>("VELLUMARK_MDLS", script_.string());
        tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.string());
    }
    // A file no format class reads, so that the full path asks the tool.
    fs::path media() const {
        const auto path = dir_.path() / "clip.m4a";
        std::ofstream(path) << "not a media file";
        return path;
    }
    pid_t pid() const {
        std::ifstream in(dir_.path() / "pid");
        pid_t pid = -1;
        in >> pid;
        return pid;
    }
    const fs::path &tmp() const { return tmp_; }
    const fs::path &folder() const { return dir_.path(); }

private:
    TempDir dir_;
    fs::path script_, tmp_;
    std::unique_ptr<ScopedEnv> tool_, tmpdir_;
};

// A process that still runs (a zombie waiting for its reaper does not).
bool Alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

TEST(SpotlightLimits, TimeoutSetting) {
    struct Case {
        std::optional<std::string> value;
        long long milliseconds;
    } cases[] = {
        {std::nullopt, 10000}, {"", 10000},    {"2", 2000},   {"0.25", 250},  {"0", 10000},
        {"-1", 10000},         {"abc", 10000}, {"5s", 10000}, {"inf", 10000}, {"nan", 10000},
    };
    for (const Case &c : cases) {
        ScopedEnv env("VELLUMARK_MDLS_TIMEOUT", c.value);
        EXPECT_EQ(vm::SpotlightToolTimeout().count(), c.milliseconds) << c.value.value_or("(unset)");
    }
}

TEST(SpotlightLimits, AHangingToolIsKilledAndGivesNoAnswer) {
    // the tool answers, then hangs in a child of its own
    Tool tool(std::string("printf '%s' '") + kAnswer + "' > \"$3\"\nsleep 300 &\nwait\n");
    ScopedEnv timeout("VELLUMARK_MDLS_TIMEOUT", "0.5");
    Meter meter;
    FullTagHandle handle(tool.media().string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_LT(meter.seconds(), 5.0);
    EXPECT_GE(meter.seconds(), 0.5);
    // no answer: the defaults of a tool that gave nothing
    EXPECT_NE(record->album(), "From the tool");
    EXPECT_EQ(record->title(), "clip");
    EXPECT_EQ(record->fileType(), 1u); // m4a, by the extension
    EXPECT_FALSE(Alive(tool.pid()));
    EXPECT_TRUE(fs::is_empty(tool.tmp())); // its half-written output is gone
}

TEST(SpotlightLimits, AToolWithinItsLimitAnswers) {
    Tool tool(std::string("printf '%s' '") + kAnswer + "' > \"$3\"\n");
    ScopedEnv timeout("VELLUMARK_MDLS_TIMEOUT", "5");
    FullTagHandle handle(tool.media().string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->album(), "From the tool");
}

TEST(SpotlightLimits, ToolOutputIsBounded) {
    // an endless stream into the output file: killed once past the limit
    Tool tool("exec yes plist > \"$3\"\n");
    Meter meter;
    FullTagHandle handle(tool.media().string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_LT(meter.seconds(), 9.0); // well before the 10 s default
    EXPECT_FALSE(Alive(tool.pid()));
    EXPECT_TRUE(fs::is_empty(tool.tmp()));
}

TEST(SpotlightLimits, LauncherKillsTheWholeGroup) {
    TempDir dir;
    const auto marker = dir.path() / "child";
    vm::TaskLimits limits;
    limits.timeout = std::chrono::milliseconds(200);
    const auto result = vm::LaunchTaskAndWait(
        "/bin/sh", {"-c", "sleep 300 & echo $! > \"$0\"; wait", marker.string()}, limits);
    EXPECT_TRUE(result.launched);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitStatus, -1);
    std::ifstream in(marker);
    pid_t child = -1;
    in >> child;
    ASSERT_GT(child, 0);
    // killed with its parent; give the kernel a moment to reap it (it is re-parented)
    for (int i = 0; i < 100 && Alive(child); ++i)
        ::usleep(10000);
    EXPECT_FALSE(Alive(child));

    // without limits, the exit status comes back
    const auto plain = vm::LaunchTaskAndWait("/bin/sh", {"-c", "exit 3"});
    EXPECT_EQ(plain.exitStatus, 3);
    EXPECT_FALSE(plain.timedOut);
}

} // namespace
