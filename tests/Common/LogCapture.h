/*
 * Sets the global log threshold and collects the records sent during the lifetime of one object.
 */
#pragma once

// Captures what logger::Log sends, with a chosen threshold, for one test.

#include <vector>

#include "Common/Logger.h"

class LogCapture {
public:
    explicit LogCapture(int threshold) : mSavedLevel(logger::currentLogLevel) {
        logger::currentLogLevel = threshold;
        // The sink holds this pointer, so the object must outlive it and keep its address.
        logger::SetLogSinkForTesting([this](const logger::LogRecord &record) { records.push_back(record); });
    }
    ~LogCapture() {
        logger::SetLogSinkForTesting({});
        logger::currentLogLevel = mSavedLevel;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<logger::LogRecord> records;

private:
    int mSavedLevel;
};
