// Log messages on a machine without journald go to syslog with their keys,
// without syslog to standard error; with journald they go there alone; a
// host's callback takes every message, in place of the system log unless it
// asks for both.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <syslog.h>

#include "Common/LoggerTesting.h"

namespace {

// Checks which output receives a log message and with what text. Four tests swap the outputs for a
// Transports object, which records what it is handed and gives the answer the test chose; the
// other two exercise the real journal client, one of them the whole real chain down to descriptor
// 2. Outputs, callback and log level belong to the logger and outlast a test, so what a test
// replaces has to be put back before the next one runs.
struct SyslogLine {
    int priority;
    std::string text;
};

// Replaces the transports while it lives; the journal and syslog answer as given.
class Transports {
public:
    // The lambdas capture this, so the object must stay where it is until its destructor takes
    // them out. A journal answer of 0 means the record was accepted; a negative errno sends the
    // message on to syslog.
    explicit Transports(int journalAnswer, bool syslogListens = true) {
        logger::SetLogTransportsForTesting(
            [this, journalAnswer](const logger::LogRecord &record) {
                journal.push_back(record);
                return journalAnswer;
            },
            [this, syslogListens](int priority, const std::string &text) {
                // Recorded before the answer is given, so a syslog that refuses still shows that
                // it was tried.
                syslog.push_back({priority, text});
                return syslogListens;
            },
            [this](const std::string &text) { standardError.push_back(text); });
        saved_ = logger::currentLogLevel;
        // Fixes the threshold for the tests' counts: err and warning pass, info and debug are
        // dropped.
        logger::currentLogLevel = logger::warning;
    }
    ~Transports() {
        // Runs while the vectors still exist, so no lambda is left writing into destroyed members.
        logger::SetLogTransportsForTesting({}, {});
        logger::currentLogLevel = saved_;
    }
    std::vector<logger::LogRecord> journal;
    std::vector<SyslogLine> syslog;
    std::vector<std::string> standardError;

private:
    int saved_;
};

TEST(LogTransport, WithoutJournaldMessagesGoToSyslogWithTheirKeys) {
    // No socket, nobody listening and no permission must all lead to the same fallback. A new
    // Transports for each value starts with empty vectors.
    for (int missing : {-ENOENT, -ECONNREFUSED, -EACCES}) {
        Transports t(missing);
        // The percent sign shows that the text is never used as a printf format, where "% o" would
        // be read as a conversion.
        logger::Log(logger::warning, "Corvelle", "50% of a message", "void f()", "src/F.cpp", 12);
        // Null texts and a line of -1 count as absent; with no key left, the brackets go too.
        logger::Log(logger::err, nullptr, "bare", nullptr, nullptr, -1);
        logger::Log(logger::info, "Corvelle", "below the threshold");
        ASSERT_EQ(t.journal.size(), 2u) << missing; // tried first, every time
        ASSERT_EQ(t.syslog.size(), 2u) << missing;
        // Facility and severity share one number: LOG_USER is 8 and LOG_WARNING 4, so 12 is
        // expected here and 11 for the error below.
        EXPECT_EQ(t.syslog[0].priority, LOG_USER | LOG_WARNING);
        EXPECT_EQ(t.syslog[0].text,
                  "50% of a message [Facility=Corvelle, Function=void f(), File=src/F.cpp, Line=12]");
        EXPECT_EQ(t.syslog[1].priority, LOG_USER | LOG_ERR);
        EXPECT_EQ(t.syslog[1].text, "bare");
        EXPECT_TRUE(t.standardError.empty());
    }
}

TEST(LogTransport, WithoutJournaldAndSyslogMessagesGoToStandardError) {
    Transports t(-ENOENT, false);
    logger::Log(logger::err, "Corvelle", "nowhere else", "void f()", nullptr, 9);
    logger::Log(logger::info, "Corvelle", "below the threshold");
    ASSERT_EQ(t.syslog.size(), 1u); // tried before standard error
    ASSERT_EQ(t.standardError.size(), 1u);
    // The null file name drops out of the list without leaving an empty entry.
    EXPECT_EQ(t.standardError[0], "nowhere else [Facility=Corvelle, Function=void f(), Line=9]");
}

// Standard error as a file while it lives.
class CapturedStandardError {
public:
    CapturedStandardError() : path_(std::filesystem::temp_directory_path() / "vm-log-stderr.txt") {
        // Text buffered so far still belongs to the old target and must leave before the
        // descriptor changes.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        FILE *file = std::fopen(path_.c_str(), "w");
        if (file) {
            ::dup2(::fileno(file), STDERR_FILENO);
            // Descriptor 2 is now its own reference to the open file, so closing this stream does
            // not end the capture.
            std::fclose(file);
        }
    }
    ~CapturedStandardError() { Restore(); }
    std::string Restore() {
        // Restore runs twice when a test calls it and the destructor follows. Setting saved_ to -1
        // keeps the second run off the descriptors; it finds the file gone and returns an empty
        // text.
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(path_);
        return text.str();
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST(LogTransport, TheRealTransportsFallBackToStandardError) {
    // With a listening system log the message would go there, and the capture would stay empty.
    if (std::filesystem::exists("/run/systemd/journal/socket") || std::filesystem::exists("/dev/log"))
        GTEST_SKIP() << "a system log listens here";
    CapturedStandardError captured;
    logger::Log(logger::err, "Corvelle", "seen on standard error", nullptr, nullptr, 4);
    const std::string text = captured.Restore();
    // Searched for, not compared, because other text may stand before the process id.
    EXPECT_NE(text.find("[" + std::to_string(::getpid()) +
                        "] seen on standard error [Facility=Corvelle, Line=4]\n"),
              std::string::npos)
        << text;
}

TEST(LogTransport, TheRealJournalClientReportsAMissingJournald) {
    if (std::filesystem::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "journald runs here";
    std::vector<SyslogLine> lines;
    // An empty journal function leaves the real client in use; only syslog is replaced, to catch
    // what that client turns down.
    logger::SetLogTransportsForTesting({}, [&lines](int priority, const std::string &text) {
        lines.push_back({priority, text});
        return true;
    });
    const int saved = logger::currentLogLevel;
    logger::Log(logger::err, "Corvelle", "no journald", nullptr, nullptr, 5);
    // Comes before the assertions, which may leave the test early: the lambda refers to the local
    // vector and must not outlive it.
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

struct Seen {
    std::vector<logger::LogRecord> records;
};
// The context pointer brings back the Seen given at registration. Records are copied, so they can
// be checked after Log has returned.
void Collect(const logger::LogRecord &record, void *context) {
    static_cast<Seen *>(context)->records.push_back(record);
}

TEST(LogTransport, HostCallbackTakesEveryMessageThatPasses) {
    struct Case {
        bool alsoToSystemLog;
        size_t systemLogLines;
    };
    for (const Case &c : {Case{false, 1}, Case{true, 2}}) {
        Seen seen;
        Transports t(-ENOENT);
        // Setting a callback returns the one it replaces: null here, Collect on removal below.
        EXPECT_EQ(logger::SetLogCallback(Collect, &seen, c.alsoToSystemLog), nullptr);
        logger::Log(logger::err, "Corvelle.AudioMetadata.MP4", "one", "g", "h.cpp", 3);
        logger::Log(logger::debug, "Corvelle", "dropped");
        EXPECT_EQ(logger::SetLogCallback(nullptr, nullptr), &Collect);
        logger::Log(logger::err, "Corvelle", "after removal");

        ASSERT_EQ(seen.records.size(), 1u);
        EXPECT_EQ(seen.records[0].level, logger::err);
        EXPECT_EQ(seen.records[0].message, "one");
        EXPECT_EQ(seen.records[0].facility, "Corvelle.AudioMetadata.MP4");
        EXPECT_EQ(seen.records[0].line, "3");
        // The system log got "one" only when the host asked for both, and
        // "after removal" in either case.
        ASSERT_EQ(t.syslog.size(), c.systemLogLines) << c.alsoToSystemLog;
        EXPECT_EQ(t.syslog.back().text, "after removal [Facility=Corvelle]");
        // The journal is asked before syslog and answers -ENOENT, so both see the same number of
        // messages.
        EXPECT_EQ(t.journal.size(), c.systemLogLines);
    }
}

} // namespace
