/*
 * Trims a message's trailing line breaks and hands it to the installed sink, or to standard error
 * when there is none. NSLog formats its text first and then goes the same way. One mutex guards
 * the sink and stays held during delivery, so messages come out one at a time, and a sink must not
 * log or install a sink itself.
 */
#include "Platform/System/PlatformLog.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>

#include <unistd.h>

namespace vm {
namespace {

std::mutex &SinkMutex() {
    static std::mutex mutex;
    return mutex;
}
PlatformLogSink &Sink() {
    static PlatformLogSink sink;
    return sink;
}

void WriteToStandardError(const std::string &text) {
    std::string line =
        std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "] " + text + "\n";
    // A write may take only part of the line, so the rest is sent again; an error other than EINTR
    // drops it.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

} // namespace

void PlatformLogLine(std::string_view message) {
    try {
        std::string text(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::lock_guard lock(SinkMutex());
        if (Sink())
            Sink()(text);
        else
            WriteToStandardError(text);
    } catch (...) {
    }
}

PlatformLogSink SetPlatformLogSink(PlatformLogSink sink) {
    // Delivery holds the same mutex, so once this returns no thread is still inside the previous
    // sink.
    std::lock_guard lock(SinkMutex());
    PlatformLogSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

} // namespace vm

void NSLog(CFStringRef format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    CFRef<CFStringRef> text(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args));
    va_end(args);
    if (text) vm::PlatformLogLine(vm::CFStringToStdString(text.get()));
}
