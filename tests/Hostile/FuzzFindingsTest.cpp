// Every input that made a fuzzing harness crash or hang, run again through
// that harness's own code (tests/fixtures/hostile/fuzz-<harness>-*): it must
// now pass, in the sanitizer build too.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "Common/LoggerTesting.h"
#include "HostileSupport.h"

extern "C" {
// Runs kept fuzzing inputs through the entry points of the harnesses, which are declared here with
// C linkage. The test walks the hostile fixtures folder, picks a harness by the start of the file
// name and hands it the whole file in this same process, so a crash ends the test program. A run
// has to return 0 in under 10 seconds.
int FuzzEngineId3(const uint8_t *, size_t);
int FuzzEngineMp4(const uint8_t *, size_t);
int FuzzEngineFlac(const uint8_t *, size_t);
int FuzzEngineOgg(const uint8_t *, size_t);
int FuzzEngineApe(const uint8_t *, size_t);
int FuzzEngineMod(const uint8_t *, size_t);
int FuzzQuickRead(const uint8_t *, size_t);
int FuzzMp4Boxes(const uint8_t *, size_t);
int FuzzPlist(const uint8_t *, size_t);
int FuzzConversions(const uint8_t *, size_t);
}

namespace {

struct Harness {
    const char *prefix;
    int (*run)(const uint8_t *, size_t);
};

// A new harness needs a row here. The lookup does not stop at the first match, so no prefix may be
// the beginning of another.
const Harness kHarnesses[] = {
    {"fuzz-engine-id3-", FuzzEngineId3},
    {"fuzz-engine-mp4-", FuzzEngineMp4},
    {"fuzz-engine-flac-", FuzzEngineFlac},
    {"fuzz-engine-ogg-", FuzzEngineOgg},
    {"fuzz-engine-ape-", FuzzEngineApe},
    {"fuzz-engine-mod-", FuzzEngineMod},
    {"fuzz-quick-read-", FuzzQuickRead},
    {"fuzz-mp4-boxes-", FuzzMp4Boxes},
    {"fuzz-plist-", FuzzPlist},
    {"fuzz-conversions-", FuzzConversions},
};

// Keeps an unset variable (no value) apart from one set to an empty text.
std::optional<std::string> Current(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(FuzzFindings, EveryKeptInputPassesItsHarness) {
    // the harnesses point these at a folder of their own and quiet the log:
    // put everything back afterwards
    vmtest::ScopedEnv tmp("TMPDIR", Current("TMPDIR"));
    vmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", Current("XDG_RUNTIME_DIR"));
    vmtest::ScopedEnv tool("VELLUMARK_MDLS", Current("VELLUMARK_MDLS"));
    struct QuietLogEnds {
        // A destructor, so the log sink is reset even when an ASSERT leaves the test early.
        ~QuietLogEnds() { logger::SetLogSinkForTesting({}); }
    } quietLogEnds;
    for (const auto &entry : std::filesystem::directory_iterator(hostile::HostileFixture(""))) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind("fuzz-", 0) != 0) continue;
        const Harness *harness = nullptr;
        for (const Harness &h : kHarnesses)
            if (name.rfind(h.prefix, 0) == 0) harness = &h;
        // A misnamed input fails the test instead of being skipped unnoticed.
        ASSERT_TRUE(harness) << name << " names no harness";
        const auto bytes = vmtest::ReadFileBytes(entry.path());
        hostile::Meter meter;
        EXPECT_EQ(harness->run(bytes.data(), bytes.size()), 0) << name;
        EXPECT_LT(meter.seconds(), 10.0) << name;
    }
}

} // namespace
