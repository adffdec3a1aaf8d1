// Log messages on a machine without journald go to syslog with their keys;
// with journald they go there alone; a host's callback sees every message.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <syslog.h>

#include "Common/Logger.h"

namespace {

struct SyslogLine {
    int priority;
    std::string text;
};

// Replaces both transports while it lives; the journal answers as given.
class Transports {
public:
    explicit Transports(int journalAnswer) {
        logger::SetLogTransportsForTesting(
            [this, journalAnswer](const logger::LogRecord &record) {
                journal.push_back(record);
                return journalAnswer;
            },
            [this](int priority, const std::string &text) {
                syslog.push_back({priority, text});
            });
        saved_ = logger::currentLogLevel;
        logger::currentLogLevel = logger::warning;
    }
    ~Transports() {
        logger::SetLogTransportsForTesting({}, {});
        logger::currentLogLevel = saved_;
    }
    std::vector<logger::LogRecord> journal;
    std::vector<SyslogLine> syslog;

private:
    int saved_;
};

TEST(LogTransport, WithoutJournaldMessagesGoToSyslogWithTheirKeys) {
    for (int missing : {-ENOENT, -ECONNREFUSED, -EACCES}) {
        Transports t(missing);
        logger::Log(logger::warning, "Corvelle", "50% of a message", "void f()", "src/F.cpp", 12);
        logger::Log(logger::err, nullptr, "bare", nullptr, nullptr, -1);
        logger::Log(logger::info, "Corvelle", "below the threshold");
        ASSERT_EQ(t.journal.size(), 2u) << missing; // tried first, every time
        ASSERT_EQ(t.syslog.size(), 2u) << missing;
        EXPECT_EQ(t.syslog[0].priority, LOG_USER | LOG_WARNING);
        EXPECT_EQ(t.syslog[0].text,
                  "50% of a message [Facility=Corvelle, Function=void f(), File=src/F.cpp, Line=12]");
        EXPECT_EQ(t.syslog[1].priority, LOG_USER | LOG_ERR);
        EXPECT_EQ(t.syslog[1].text, "bare");
    }
}

TEST(LogTransport, TheRealJournalClientReportsAMissingJournald) {
    if (std::filesystem::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "journald runs here";
    std::vector<SyslogLine> lines;
    logger::SetLogTransportsForTesting({}, [&lines](int priority, const std::string &text) {
        lines.push_back({priority, text});
    });
    const int saved = logger::currentLogLevel;
    logger::Log(logger::err, "Corvelle", "no journald", nullptr, nullptr, 5);
    logger::SetLogTransportsForTesting({}, {});
    logger::currentLogLevel = saved;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "no journald [Facility=Corvelle, Line=5]");
}

TEST(LogTransport, WithJournaldSyslogGetsNothing) {
    Transports t(0);
    logger::Log(logger::warning, "Corvelle", "to the journal", "void f()", "src/F.cpp", 7);
    ASSERT_EQ(t.journal.size(), 1u);
    EXPECT_EQ(t.journal[0].message, "to the journal");
    EXPECT_EQ(t.journal[0].line, "7");
    EXPECT_TRUE(t.syslog.empty());
}

TEST(LogTransport, HostCallbackSeesEveryMessageThatPasses) {
    struct Seen {
        std::vector<logger::LogRecord> records;
    } seen;
    Transports t(-ENOENT);
    auto callback = [](const logger::LogRecord &record, void *context) {
        static_cast<Seen *>(context)->records.push_back(record);
    };
    EXPECT_EQ(logger::SetLogCallback(callback, &seen), nullptr);
    logger::Log(logger::err, "Corvelle.AudioMetadata.MP4", "one", "g", "h.cpp", 3);
    logger::Log(logger::debug, "Corvelle", "dropped");
    EXPECT_EQ(logger::SetLogCallback(nullptr, nullptr), +callback);
    logger::Log(logger::err, "Corvelle", "after removal");

    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].level, logger::err);
    EXPECT_EQ(seen.records[0].message, "one");
    EXPECT_EQ(seen.records[0].facility, "Corvelle.AudioMetadata.MP4");
    EXPECT_EQ(seen.records[0].line, "3");
    EXPECT_EQ(t.syslog.size(), 2u); // the system log still got both
}

} // namespace
