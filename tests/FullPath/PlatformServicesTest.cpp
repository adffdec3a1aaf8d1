// The platform services of the full path: calendar dates, the date detector,
// the system-version query, the task launcher and private files.

#include <gtest/gtest.h>

#include <unistd.h>

#include "FullPathTestSupport.h"
#include "Platform/System/CalendarDate.h"
#include "Platform/System/DateDetector.h"
#include "Platform/System/PrivateFile.h"
#include "Platform/System/SystemVersion.h"
#include "Platform/System/TaskLauncher.h"

using vmtest::TempDir;

namespace {

using Date = std::chrono::system_clock::time_point;

// Checks the platform helpers mostly through tables of inputs and expected results, while the
// launcher and private-file tests work on real files in a temporary folder of their own. Utc
// builds the expected instants for the date tables. It dereferences the result of DateFromParts
// without a check, so it must be given a date and time that exist. The tests pass no data to each
// other, but the tool setting is an environment variable and so is shared by the whole process.
Date Utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return *vm::DateFromParts(y, m, d, hh, mm, ss);
}

// The whole text has to match the format, so both a missing and an extra ending give no date. The
// year needs its four digits, while month, day and hour may have one: "2012-5-1T9:08:07Z" is
// accepted and "12-05-01T10:00:00Z" is not.
TEST(CalendarDateTest, ParsesWithTheCalendarFormat) {
    const char *iso = "%Y-%m-%dT%H:%M:%SZ";
    struct Case {
        const char *text;
        // In a format "%%" matches one percent sign, and parts the format leaves out take their
        // lowest value: "100% 2012" read with "100%% %Y" is midnight on January 1, 2012. An
        // unsupported conversion such as "%Q" gives no date.
        const char *format;
        std::optional<Date> expected;
    } cases[] = {
        {"2012-05-01T10:00:00Z", iso, Utc(2012, 5, 1, 10)},
        {"2012-5-1T9:08:07Z", iso, Utc(2012, 5, 1, 9, 8, 7)},
        {"2016-02-29T23:59:59Z", iso, Utc(2016, 2, 29, 23, 59, 59)},
        {"2015-02-29T00:00:00Z", iso, std::nullopt}, // no such day
        {"2012-05-01T24:00:00Z", iso, std::nullopt},
        {"2012-05-01T10:00:00", iso, std::nullopt}, // the Z is required
        {"2012-05-01T10:00:00Z trailing", iso, std::nullopt},
        {"12-05-01T10:00:00Z", iso, std::nullopt},
        {"2012", iso, std::nullopt},
        {"", iso, std::nullopt},
        {"100% 2012", "100%% %Y", Utc(2012, 1, 1)},
        {"2012", "%Q", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vm::DateWithCalendarFormat(c.text, c.format), c.expected);
    }
}

TEST(CalendarDateTest, DescriptionReadsBack) {
    const Date date = Utc(1999, 12, 31, 23, 59, 58);
    EXPECT_EQ(vm::DateDescription(date), "1999-12-31T23:59:58Z");
    EXPECT_EQ(vm::DateWithCalendarFormat(vm::DateDescription(date), "%Y-%m-%dT%H:%M:%SZ"), date);
    // The fraction is dropped, not rounded: 58.9 seconds still prints as 58.
    EXPECT_EQ(vm::DateDescription(date + std::chrono::milliseconds(900)), "1999-12-31T23:59:58Z");
}

// Missing parts become the first month, first day or midnight. Slashes put the month first and
// dots the day first, so "05/01/2012" and "01.05.2012" are both May 1. An offset is taken off to
// reach UTC: 10:00 at +02:00 is 08:00, and 10:00 at -0130 is 11:30.
TEST(DateDetectorTest, FindsTheCommonForms) {
    struct Case {
        const char *text;
        // An empty list means nothing may be found. An impossible date such as "2012-13-45" must
        // not fall back to its year, and a year inside a longer number or word does not count.
        std::vector<Date> expected;
    } cases[] = {
        {"2012", {Utc(2012, 1, 1)}},
        {"2012-05-01", {Utc(2012, 5, 1)}},
        {"2012-05", {Utc(2012, 5, 1)}},
        {"2012-05-01T10:00:00Z", {Utc(2012, 5, 1, 10)}},
        {"2012-05-01T10:00:00+02:00", {Utc(2012, 5, 1, 8)}},
        {"2012-05-01T10:00-0130", {Utc(2012, 5, 1, 11, 30)}},
        {"2012-05-01 10:00:00.250", {Utc(2012, 5, 1, 10)}},
        {"2012/05/01", {Utc(2012, 5, 1)}},
        {"05/01/2012", {Utc(2012, 5, 1)}},
        {"01.05.2012", {Utc(2012, 5, 1)}},
        {"May 1, 2012", {Utc(2012, 5, 1)}},
        {"sept. 9 2001", {Utc(2001, 9, 9)}},
        {"1 May 2012", {Utc(2012, 5, 1)}},
        {"December 1999", {Utc(1999, 12, 1)}},
        {"from 1998 to 2003", {Utc(1998, 1, 1), Utc(2003, 1, 1)}},
        {"Recorded 2010-03-04, released May 2011.", {Utc(2010, 3, 4), Utc(2011, 5, 1)}},
        {"12345", {}},
        {"track2012", {}},
        {"2012-13-45", {}},
        {"0999", {}},
        {"3000", {}},
        {"31.02.2012", {}},
        {"Mayday", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Date> found;
        for (const auto &match : vm::DetectDates(c.text))
            found.push_back(match.date);
        EXPECT_EQ(found, c.expected);
    }
    const auto matches = vm::DetectDates("on 2012-05-01!");
    ASSERT_EQ(matches.size(), 1u);
    // "on " takes up offsets 0 to 2, so the match starts at 3. Its length covers the ten
    // characters of the date and leaves out the "!".
    EXPECT_EQ(matches[0].location, 3u);
    EXPECT_EQ(matches[0].length, 10u);
}

// Version parts that are absent count as 0, so "12" becomes 12.0.0, and "04" in "22.04" is read as
// 4. Single quotes, double quotes and CRLF line ends are removed from the values. Without a
// numeric VERSION_ID there is no version at all, even when ID is present.
TEST(SystemVersionTest, ParsesOSReleaseAndKernelReleases) {
    struct Case {
        const char *text;
        std::optional<std::array<int, 3>> expected;
        const char *name;
    } cases[] = {
        {"ID=debian\nVERSION_ID=\"12\"\n", std::array<int, 3>{12, 0, 0}, "debian"},
        {"NAME=Ubuntu\nID=ubuntu\nVERSION_ID=\"22.04\"\n", std::array<int, 3>{22, 4, 0}, "ubuntu"},
        {"ID='rhel'\r\nVERSION_ID='9.3.1'\r\n", std::array<int, 3>{9, 3, 1}, "rhel"},
        {"ID=arch\n", std::nullopt, ""},
        {"VERSION_ID=rolling\n", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto version = vm::ParseOSRelease(c.text);
        // Whether a version exists is compared first, because the lines below dereference both
        // optionals.
        ASSERT_EQ(version.has_value(), c.expected.has_value());
        if (!version) continue;
        EXPECT_EQ((std::array<int, 3>{version->major, version->minor, version->patch}), *c.expected);
        EXPECT_EQ(version->name, c.name);
    }
    // The name is the first argument passed through, and the numbers come from the start of the
    // release text, before "-13-amd64".
    auto kernel = vm::ParseKernelRelease("Linux", "6.1.0-13-amd64");
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->name, "Linux");
    EXPECT_EQ(kernel->major, 6);
    EXPECT_EQ(kernel->minor, 1);
    EXPECT_FALSE(vm::ParseKernelRelease("Linux", "unknown"));
}

TEST(SystemVersionTest, GestaltAnswersTheVersionSelectors) {
    auto version = vm::CurrentSystemVersion();
    ASSERT_TRUE(version) << "no version found for this system";
    // No version part is negative, so -1 shows up if Gestalt returns noErr without writing an
    // answer.
    SInt32 major = -1, minor = -1, patch = -1;
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, &major), noErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMinor, &minor), noErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionBugFix, &patch), noErr);
    EXPECT_EQ(major, version->major);
    EXPECT_EQ(minor, version->minor);
    EXPECT_EQ(patch, version->patch);
    EXPECT_EQ(Gestalt(VMFourCharCode("cpu "), &major), gestaltUndefSelectorErr);
    // A null response pointer gives the same error as an unknown selector, even though this
    // selector is valid.
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, nullptr), gestaltUndefSelectorErr);
    EXPECT_EQ(gestaltSystemVersionMajor, 0x73797331u);
}

TEST(TaskLauncherTest, RunsAProgramWithItsArgumentsAndWaits) {
    TempDir dir;
    const auto out = dir.path() / "out.txt";
    const auto script = dir.path() / "tool";
    // The script writes each argument on a line of its own to out.txt, prints to both output
    // streams and exits with 3, a status that cannot be mistaken for plain success. The path of
    // out.txt stands in single quotes inside the script, so it must not contain one.
    vmtest::WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() +
                                  "'\necho noise\necho noise >&2\nexit 3\n");
    // Without the execute permission the launch would fail, as it does for the plain file in the
    // next test.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The capture works on the file descriptors, which a child process would inherit, so the empty
    // strings below show that the tool's output is discarded.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A shell would split "a b", run what follows the semicolon and replace "$(id)". The file is
    // read right after the call, which works only if the call waits for the tool to end.
    const auto result = vm::LaunchTaskAndWait(script.string(), {"a b", "; rm -rf x", "$(id)", "-plist"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(result.exitStatus, 3);
    // No shell: every argument arrives as it is.
    EXPECT_EQ(vmtest::ReadText(out), "a b\n; rm -rf x\n$(id)\n-plist\n");
}

TEST(TaskLauncherTest, ProgramsThatCannotRun) {
    TempDir dir;
    const auto plain = dir.path() / "plain";
    vmtest::WriteText(plain, "not executable");
    // The bare name "sh" must fail as well: the launcher does not search PATH.
    for (const std::string &path :
         {(dir.path() / "missing").string(), plain.string(), std::string("sh"), std::string("")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vm::LaunchTaskAndWait(path, {}).launched);
    }
}

TEST(TaskLauncherTest, FileArgumentsAndTheToolSetting) {
    EXPECT_EQ(vm::FileArgument("/abs/-x.mp3"), "/abs/-x.mp3");
    // A leading dash would make the name look like an option to the tool, so "./" goes in front.
    // Other names stay as they are.
    EXPECT_EQ(vm::FileArgument("-rf.mp3"), "./-rf.mp3");
    EXPECT_EQ(vm::FileArgument("a.mp3"), "a.mp3");
    {
        vmtest::ScopedEnv env("VELLUMARK_MDLS", "/opt/tools/mdls");
        EXPECT_EQ(vm::SpotlightToolPath(), "/opt/tools/mdls");
    }
    {
        // A relative path in the setting is ignored and the default is used.
        vmtest::ScopedEnv env("VELLUMARK_MDLS", "relative/mdls");
        EXPECT_EQ(vm::SpotlightToolPath(), "/usr/bin/mdls");
    }
    ::unsetenv("VELLUMARK_MDLS");
    EXPECT_EQ(vm::SpotlightToolPath(), "/usr/bin/mdls");
}

TEST(PrivateFileTest, NewFilesOnlyReadableByTheOwner) {
    TempDir dir;
    const auto path = (dir.path() / "f").string();
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(vm::WritePrivateFile(path, bytes, sizeof bytes));
    EXPECT_EQ(vmtest::FileMode(path), 0600u);
    EXPECT_FALSE(vm::WritePrivateFile(path, bytes, sizeof bytes)); // never over an existing file
    EXPECT_FALSE(vm::CreatePrivateFile(path));
    // The original three bytes are still there after the refused write and create.
    EXPECT_EQ(vm::ReadPrivateFile(path, 100), (std::vector<uint8_t>{1, 2, 3}));
    // A file over the limit gives no value, not its first two bytes.
    EXPECT_FALSE(vm::ReadPrivateFile(path, 2)); // over the size limit

    const auto empty = (dir.path() / "e").string();
    EXPECT_TRUE(vm::CreatePrivateFile(empty));
    EXPECT_EQ(vmtest::FileMode(empty), 0600u);
    // An empty file reads as an empty vector, which callers can tell from a failed read.
    EXPECT_EQ(vm::ReadPrivateFile(empty, 100), std::vector<uint8_t>{});
    EXPECT_FALSE(vm::ReadPrivateFile((dir.path() / "none").string(), 100));
    EXPECT_FALSE(vm::ReadPrivateFile(dir.path().string(), 100)); // a folder
}

TEST(PrivateFileTest, SymbolicLinksAreNeitherFollowedNorReplaced) {
    TempDir dir;
    const auto target = dir.path() / "target";
    vmtest::WriteText(target, "precious");
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(target, link);
    const uint8_t bytes[] = {'x'};
    // The link's target exists and is readable, yet writing, creating and reading through the link
    // must all fail.
    EXPECT_FALSE(vm::WritePrivateFile(link.string(), bytes, 1));
    EXPECT_FALSE(vm::CreatePrivateFile(link.string()));
    EXPECT_FALSE(vm::ReadPrivateFile(link.string(), 100));
    EXPECT_EQ(vmtest::ReadText(target), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

} // namespace
