#pragma once

// Seams of the logger for the library's own tests; not installed.

#include <functional>
#include <string>

#include "Common/Logger.h"

namespace logger {

// While a sink is set, messages that pass the threshold go to it instead of
// the system log. An empty function restores the system log.
using LogSink = std::function<void(const LogRecord &)>;
void SetLogSinkForTesting(LogSink sink);

// The three transports of the system log, tried in this order: the journal
// (0 when it took the message, a negative errno when there is no journal or
// it refused); syslog, which gets a message the journal did not take, with
// the keys appended to its text (false when nothing listens at /dev/log);
// and standard error, which gets the same text when syslog did not take it.
// Empty functions restore the real transports.
using JournalTransport = std::function<int(const LogRecord &)>;
using SyslogTransport = std::function<bool(int priority, const std::string &text)>;
using StandardErrorTransport = std::function<void(const std::string &text)>;
void SetLogTransportsForTesting(JournalTransport journal, SyslogTransport syslog,
                                StandardErrorTransport standardError = {});

} // namespace logger
