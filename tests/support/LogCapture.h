#pragma once

// Captures what logger::Log sends while it lives, with a chosen threshold.

#include <string>
#include <vector>

#include "Common/LoggerTesting.h"

class LogCapture {
public:
    explicit LogCapture(int threshold = logger::currentLogLevel) : mSavedLevel(logger::currentLogLevel) {
        logger::currentLogLevel = threshold;
        logger::SetLogSinkForTesting([this](const logger::LogRecord &record) { records.push_back(record); });
    }
    ~LogCapture() {
        logger::SetLogSinkForTesting({});
        logger::currentLogLevel = mSavedLevel;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Whether a message with exactly this text was sent.
    bool Has(const std::string &message) const {
        for (const auto &record : records)
            if (record.message == message) return true;
        return false;
    }

    std::vector<logger::LogRecord> records;

private:
    int mSavedLevel;
};
