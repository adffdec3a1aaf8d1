/*
 * Delivers log messages and formats Core Foundation and audio types for streams. Log drops what
 * the current level excludes, puts the rest into a record and offers it to a test sink, the system
 * log and the host's callback. The system log means the journal, then syslog, then standard error,
 * each tried only when the one before did not take the message. Sink, test transports and callback
 * settings share one mutex, which is not held while a transport or the callback runs.
 */
#include "Common/Logger.h"

#include <unistd.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "Common/CreateDisplayNameForURL.h"
#include "Common/LoggerTesting.h"

// Log passes a message on when its level number is no greater than this one. The numbers also
// serve as syslog priorities, where a higher number is less urgent.
int logger::currentLogLevel = logger::err;

namespace {

// A function-local static is built on first use, so logging also works from static initializers in
// other source files. Sink() and TestTransports() rely on the same rule.
std::mutex &SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty function means that no test sink is set. Use the returned reference only while holding
// SinkMutex().
logger::LogSink &Sink() {
    static logger::LogSink sink;
    return sink;
}

// Replacements for the real transports; an empty member means that SendToSystemLog uses the real
// one.
struct Transports {
    logger::JournalTransport journal;
    logger::SyslogTransport syslog;
    logger::StandardErrorTransport standardError;
};
Transports &TestTransports() {
    static Transports transports;
    return transports;
}

// The host's receiver, its context and whether the system log gets the
// messages too; read and set under SinkMutex().
logger::LogCallback gCallback = nullptr;
void *gCallbackContext = nullptr;
bool gCallbackAlsoToSystemLog = false;

// Where journald and syslog listen. sd_journal_sendv answers success when
// nothing listens there, and syslog(3) drops a message silently, so their
// presence is looked at first.
constexpr const char *kJournalSocket = "/run/systemd/journal/socket";
constexpr const char *kSyslogSocket = "/dev/log";

// stat follows symbolic links, so a link that leads to a socket counts as one.
bool IsSocket(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One journal entry; every field is passed with its length, so no text is
// ever read as a format. A negative errno when the journal did not take it
// (no journald on this machine, for one).
int SendToJournal(const logger::LogRecord &record) {
    // The negative result makes SendToSystemLog go on to syslog.
    if (!IsSocket(kJournalSocket)) return -ENOENT;
    std::vector<std::string> fields;
    fields.reserve(6);
    fields.push_back("MESSAGE=" + record.message);
    fields.push_back("PRIORITY=" + std::to_string(static_cast<int>(record.level)));
    if (record.facility) fields.push_back("FACILITY=" + *record.facility);
    if (record.function) fields.push_back("FUNCTION=" + *record.function);
    if (record.file) fields.push_back("FILE=" + *record.file);
    if (record.line) fields.push_back("LINE=" + *record.line);

    // The vectors point into the strings of fields, so fields must stay unchanged until the send
    // call has returned.
    std::vector<struct iovec> vectors;
    vectors.reserve(fields.size());
    for (std::string &field : fields)
        vectors.push_back({field.data(), field.size()});
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

// The syslog form of a message: the text, then the keys that are present.
std::string SyslogText(const logger::LogRecord &record) {
    // With only a function and a line present, "Saved" becomes "Saved [Function=f, Line=12]";
    // without any key the text stays bare.
    std::string text = record.message;
    std::string keys;
    auto add = [&keys](const char *name, const std::optional<std::string> &value) {
        if (!value) return;
        if (!keys.empty()) keys += ", ";
        keys += name;
        keys += '=';
        keys += *value;
    };
    add("Facility", record.facility);
    add("Function", record.function);
    add("File", record.file);
    add("Line", record.line);
    if (!keys.empty()) text += " [" + keys + "]";
    return text;
}

bool SendToSyslog(int priority, const std::string &text) {
    if (!IsSocket(kSyslogSocket)) return false;
    ::syslog(priority, "%s", text.c_str());
    // syslog(3) returns no result, so a message handed to it counts as delivered, and standard
    // error is not tried.
    return true;
}

// One line as the platform log writes it: "program[pid] text".
void SendToStandardError(const std::string &text) {
    const std::string line =
        std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "] " + text + "\n";
    // write may take part of the line or be interrupted by a signal; the loop then resumes at the
    // first unwritten byte. Any other failure ends it silently, as this is the last transport.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

void SendToSystemLog(const logger::LogRecord &record) {
    // Copied under the lock and called after its release, so a replacement transport can log or
    // change the settings without blocking on the mutex.
    Transports transports;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        transports = TestTransports();
    }
    const int sent = transports.journal ? transports.journal(record) : SendToJournal(record);
    // Zero is a success too; only a negative errno moves on to the next transport.
    if (sent >= 0) return;
    // The mask keeps the low three bits, so a level cannot spill into the facility part: level 3
    // gives 8 | 3 = 11.
    const int priority = LOG_USER | (static_cast<int>(record.level) & LOG_PRIMASK);
    const std::string text = SyslogText(record);
    if (transports.syslog ? transports.syslog(priority, text) : SendToSyslog(priority, text)) return;
    if (transports.standardError)
        transports.standardError(text);
    else
        SendToStandardError(text);
}

} // namespace

// While a sink is set, the system log gets nothing, but the host's callback is still called. An
// empty function removes the sink.
void logger::SetLogSinkForTesting(LogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

// All three are replaced under one lock, so no message sees a mixture of old and new ones. Passing
// an empty function brings the real transport back.
void logger::SetLogTransportsForTesting(JournalTransport journal, SyslogTransport syslog,
                                        StandardErrorTransport standardError) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    TestTransports().journal = std::move(journal);
    TestTransports().syslog = std::move(syslog);
    TestTransports().standardError = std::move(standardError);
}

// Callback, context and flag change as one unit. Only the previous callback is returned, so a
// caller that wants to restore it must remember its context and flag itself. A thread that has
// already copied the old settings in Log may still call the old callback after this returns, so
// the old context has to stay valid for such a call.
logger::LogCallback logger::SetLogCallback(LogCallback callback, void *context, bool alsoToSystemLog) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    const LogCallback previous = gCallback;
    gCallback = callback;
    gCallbackContext = context;
    gCallbackAlsoToSystemLog = alsoToSystemLog;
    return previous;
}

void logger::Log(levels level, const char *facility, const char *message, const char *function,
                 const char *file, int line) {
    // Tested before anything is built, so a suppressed message costs only this comparison.
    if (currentLogLevel < static_cast<int>(level)) return;

    try {
        LogRecord record;
        record.level = level;
        // A std::string must not be built from a null pointer, so a null message becomes an empty
        // text. A null facility, function or file leaves its field unset instead, and the
        // transports then omit that key.
        record.message = message ? message : "";
        if (facility) record.facility = facility;
        if (function) record.function = function;
        if (file) record.file = file;
        // -1 stands for no line number.
        if (line != -1) {
            char buffer[32];
            int length = std::snprintf(buffer, sizeof buffer, "%d", line);
            if (length > 0) record.line = std::string(buffer);
        }

        bool sunk = false;
        LogCallback callback = nullptr;
        void *context = nullptr;
        bool toSystemLog = true;
        {
            std::lock_guard<std::mutex> lock(SinkMutex());
            // The test sink runs with the mutex held, and the mutex is not recursive: a sink must
            // not log a message that passes the level check, nor call one of the setters.
            if (Sink()) {
                Sink()(record);
                sunk = true;
            }
            callback = gCallback;
            context = gCallbackContext;
            // Without a callback the system log stays on; with one, the flag given to
            // SetLogCallback decides.
            if (callback) toSystemLog = gCallbackAlsoToSystemLog;
        }
        if (!sunk && toSystemLog) SendToSystemLog(record);
        // Called outside the lock, so a callback can call SetLogCallback without blocking on the
        // mutex.
        if (callback) callback(record, context);
    } catch (...) {
        // Logging never fails its caller.
    }
}

// ---- Stream formatters --------------------------------------------------------

std::ostream &operator<<(std::ostream &out, CFStringRef s) {
    if (!s) return out << "(null)";

    CFIndex length = CFStringGetLength(s);
    CFIndex done = 0;
    UInt8 buffer[512];
    // Converts in pieces of at most 512 bytes. done counts UTF-16 units and used counts bytes, and
    // the two differ outside ASCII: "é" as one unit moves done by 1 and writes 2 bytes.
    while (done < length) {
        CFIndex used = 0;
        CFIndex converted = CFStringGetBytes(s, CFRangeMake(done, length - done), kCFStringEncodingUTF8, 0,
                                             false, buffer, sizeof buffer, &used);
        if (used > 0) out.write(reinterpret_cast<const char *>(buffer), used);
        // A character without a UTF-8 form (an unpaired surrogate) stops the text.
        if (converted <= 0) break;
        done += converted;
    }
    return out;
}

std::ostream &operator<<(std::ostream &out, CFNumberRef n) {
    if (!n) return out << "(null)";

    // Integers take their own path below because a double holds them exactly only up to 2^53.
    if (CFNumberIsFloatType(n)) {
        double value = 0;
        if (!CFNumberGetValue(n, kCFNumberDoubleType, &value)) return out;
        // Written out here so that the text does not depend on how the stream library spells these
        // values.
        if (std::isnan(value)) return out << "NaN";
        if (std::isinf(value)) return out << (value > 0 ? "+Inf" : "-Inf");
        return out << value;
    }
    long long value = 0;
    if (CFNumberGetValue(n, kCFNumberLongLongType, &value)) out << value;
    return out;
}

std::ostream &operator<<(std::ostream &out, CFURLRef u) {
    if (!u) return out << "(null)";

    // The string is borrowed from the URL and not released here, while the display name below is
    // created and therefore held in a CFRef.
    CFStringRef text = CFURLGetString(u);
    if (text && CFStringHasPrefix(text, CFSTR("file:"))) {
        CFRef<CFStringRef> name(CreateDisplayNameForURL(u));
        if (name) out << name.get();
        return out;
    }
    return out << text;
}

std::ostream &operator<<(std::ostream &out, CFErrorRef e) {
    if (!e) return out << "(null)";
    CFRef<CFStringRef> description(CFErrorCopyDescription(e));
    if (description) out << description.get();
    return out;
}

std::ostream &operator<<(std::ostream &out, CFUUIDRef u) {
    if (!u) return out << "(null)";
    CFRef<CFStringRef> text(CFUUIDCreateString(kCFAllocatorDefault, u));
    if (text) out << text.get();
    return out;
}

std::ostream &operator<<(std::ostream &out, CFUUIDBytes b) {
    const UInt8 bytes[16] = {b.byte0, b.byte1, b.byte2,  b.byte3,  b.byte4,  b.byte5,  b.byte6,  b.byte7,
                             b.byte8, b.byte9, b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15};
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    char *p = text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        // The size of 3 covers two digits and a zero. The next character overwrites that zero, so
        // p moves on by 2 only.
        std::snprintf(p, 3, "%02X", bytes[i]);
        p += 2;
    }
    *p = '\0';
    return out << text;
}

namespace {

std::string Hex8(UInt32 value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", value);
    return buffer;
}

} // namespace

// Builds the text in a stream of its own, so a setting such as std::hex on out does not change the
// numbers. Interleaved 16-bit signed packed stereo gives "2 ch, 44100 Hz, 'lpcm' (0x0000000c)
// 16-bit little-endian signed integer".
std::ostream &operator<<(std::ostream &out, const AudioStreamBasicDescription &format) {
    std::ostringstream s;
    s << format.mChannelsPerFrame << " ch, " << format.mSampleRate << " Hz, '";
    // The format ID packs four characters, the first in the highest byte: 0x6C70636D prints as
    // "lpcm".
    for (int shift = 24; shift >= 0; shift -= 8)
        s << static_cast<char>((format.mFormatID >> shift) & 0xff);
    s << "' (0x" << Hex8(format.mFormatFlags) << ") ";

    const AudioFormatFlags flags = format.mFormatFlags;
    if (format.mFormatID == kAudioFormatLinearPCM) {
        // Fixed-point formats keep their number of fraction bits in the flags: 32 bits per channel
        // with 24 fraction bits print as "8.24-bit".
        UInt32 fractionalBits =
            (flags & kLinearPCMFormatFlagsSampleFractionMask) >> kLinearPCMFormatFlagsSampleFractionShift;
        if (fractionalBits != 0)
            s << (format.mBitsPerChannel - fractionalBits) << "." << fractionalBits;
        else
            s << format.mBitsPerChannel;
        s << "-bit";

        bool interleaved = !(flags & kAudioFormatFlagIsNonInterleaved);
        // In a deinterleaved format mBytesPerFrame covers a single channel, so it is not divided
        // by the channel count. A sample size of 0 means that it cannot be worked out.
        UInt32 channels = interleaved ? format.mChannelsPerFrame : 1;
        UInt32 sampleSize =
            (format.mBytesPerFrame > 0 && channels > 0) ? format.mBytesPerFrame / channels : 0;

        // Byte order has no meaning for samples of one byte, and none is claimed when the size is
        // unknown.
        if (sampleSize > 1) s << ((flags & kAudioFormatFlagIsBigEndian) ? " big-endian" : " little-endian");

        bool integer = !(flags & kAudioFormatFlagIsFloat);
        if (integer) s << ((flags & kAudioFormatFlagIsSignedInteger) ? " signed" : " unsigned");
        s << (integer ? " integer" : " float");

        // True when the container does not match the bit depth: 24-bit samples in 4 bytes compare
        // 32 with 24 and add "packed in 4 bytes" or "unpacked in 4 bytes", depending on the flag.
        bool oddSize = sampleSize != 0 && 8 * sampleSize != format.mBitsPerChannel;
        if (oddSize)
            s << ((flags & kAudioFormatFlagIsPacked) ? ", packed in " : ", unpacked in ") << sampleSize
              << " bytes";
        // Alignment is named where a sample can leave spare bits in its bytes, which includes
        // depths that are no multiple of 8, such as 20.
        if (oddSize || (format.mBitsPerChannel & 7) != 0)
            s << ((flags & kAudioFormatFlagIsAlignedHigh) ? " high-aligned" : " low-aligned");

        if (!interleaved) s << ", deinterleaved";
    } else if (format.mFormatID == kAudioFormatAppleLossless) {
        UInt32 sourceBitDepth = 0;
        // For Apple Lossless the whole flags field is one code for the source depth, not a set of
        // bits, so it is compared as a value.
        switch (flags) {
        case kAppleLosslessFormatFlag_16BitSourceData:
            sourceBitDepth = 16;
            break;
        case kAppleLosslessFormatFlag_20BitSourceData:
            sourceBitDepth = 20;
            break;
        case kAppleLosslessFormatFlag_24BitSourceData:
            sourceBitDepth = 24;
            break;
        case kAppleLosslessFormatFlag_32BitSourceData:
            sourceBitDepth = 32;
            break;
        default:
            break;
        }
        if (sourceBitDepth != 0)
            s << "from " << sourceBitDepth << "-bit source, ";
        else
            s << "from UNKNOWN source bit depth, ";
        s << format.mFramesPerPacket << " frames/packet";
    } else {
        s << format.mBitsPerChannel << " bits/channel, " << format.mBytesPerPacket << " bytes/packet, "
          << format.mFramesPerPacket << " frames/packet, " << format.mBytesPerFrame << " bytes/frame";
    }
    return out << s.str();
}

namespace {

// Names of the published channel-layout tags: the layout number in the upper
// 16 bits, the channel count in the lower 16.
constexpr UInt32 Tag(UInt32 layout, UInt32 channels) {
    // Tag(101, 2) is 101 * 65536 + 2 = 6619138, or 0x00650002.
    return (layout << 16) | channels;
}

struct TagName {
    AudioChannelLayoutTag tag;
    const char *name;
};

const TagName kTagNames[] = {
    {kAudioChannelLayoutTag_Unknown, "kAudioChannelLayoutTag_Unknown"},
    {Tag(100, 1), "kAudioChannelLayoutTag_Mono"},
    {Tag(101, 2), "kAudioChannelLayoutTag_Stereo"},
    {Tag(102, 2), "kAudioChannelLayoutTag_StereoHeadphones"},
    {Tag(103, 2), "kAudioChannelLayoutTag_MatrixStereo"},
    {Tag(104, 2), "kAudioChannelLayoutTag_MidSide"},
    {Tag(105, 2), "kAudioChannelLayoutTag_XY"},
    {Tag(106, 2), "kAudioChannelLayoutTag_Binaural"},
    {Tag(107, 4), "kAudioChannelLayoutTag_Ambisonic_B_Format"},
    {Tag(108, 4), "kAudioChannelLayoutTag_Quadraphonic"},
    {Tag(109, 5), "kAudioChannelLayoutTag_Pentagonal"},
    {Tag(110, 6), "kAudioChannelLayoutTag_Hexagonal"},
    {Tag(111, 8), "kAudioChannelLayoutTag_Octagonal"},
    {Tag(112, 8), "kAudioChannelLayoutTag_Cube"},
    {Tag(113, 3), "kAudioChannelLayoutTag_MPEG_3_0_A"},
    {Tag(114, 3), "kAudioChannelLayoutTag_MPEG_3_0_B"},
    {Tag(115, 4), "kAudioChannelLayoutTag_MPEG_4_0_A"},
    {Tag(116, 4), "kAudioChannelLayoutTag_MPEG_4_0_B"},
    {Tag(117, 5), "kAudioChannelLayoutTag_MPEG_5_0_A"},
    {Tag(118, 5), "kAudioChannelLayoutTag_MPEG_5_0_B"},
    {Tag(119, 5), "kAudioChannelLayoutTag_MPEG_5_0_C"},
    {Tag(120, 5), "kAudioChannelLayoutTag_MPEG_5_0_D"},
    {Tag(121, 6), "kAudioChannelLayoutTag_MPEG_5_1_A"},
    {Tag(122, 6), "kAudioChannelLayoutTag_MPEG_5_1_B"},
    {Tag(123, 6), "kAudioChannelLayoutTag_MPEG_5_1_C"},
    {Tag(124, 6), "kAudioChannelLayoutTag_MPEG_5_1_D"},
    {Tag(125, 7), "kAudioChannelLayoutTag_MPEG_6_1_A"},
    {Tag(126, 8), "kAudioChannelLayoutTag_MPEG_7_1_A"},
    {Tag(127, 8), "kAudioChannelLayoutTag_MPEG_7_1_B"},
    {Tag(128, 8), "kAudioChannelLayoutTag_MPEG_7_1_C"},
    {Tag(129, 8), "kAudioChannelLayoutTag_Emagic_Default_7_1"},
    {Tag(130, 8), "kAudioChannelLayoutTag_SMPTE_DTV"},
    {Tag(131, 3), "kAudioChannelLayoutTag_ITU_2_1"},
    {Tag(132, 4), "kAudioChannelLayoutTag_ITU_2_2"},
    {Tag(133, 3), "kAudioChannelLayoutTag_DVD_4"},
    {Tag(134, 4), "kAudioChannelLayoutTag_DVD_5"},
    {Tag(135, 5), "kAudioChannelLayoutTag_DVD_6"},
    {Tag(136, 4), "kAudioChannelLayoutTag_DVD_10"},
    {Tag(137, 5), "kAudioChannelLayoutTag_DVD_11"},
    {Tag(138, 5), "kAudioChannelLayoutTag_DVD_18"},
    {Tag(139, 6), "kAudioChannelLayoutTag_AudioUnit_6_0"},
    {Tag(140, 7), "kAudioChannelLayoutTag_AudioUnit_7_0"},
    {Tag(141, 6), "kAudioChannelLayoutTag_AAC_6_0"},
    {Tag(142, 7), "kAudioChannelLayoutTag_AAC_6_1"},
    {Tag(143, 7), "kAudioChannelLayoutTag_AAC_7_0"},
    {Tag(144, 8), "kAudioChannelLayoutTag_AAC_Octagonal"},
    {Tag(145, 16), "kAudioChannelLayoutTag_TMH_10_2_std"},
    {Tag(146, 21), "kAudioChannelLayoutTag_TMH_10_2_full"},
    {Tag(147, 0), "kAudioChannelLayoutTag_DiscreteInOrder"},
    {Tag(148, 7), "kAudioChannelLayoutTag_AudioUnit_7_0_Front"},
    {Tag(149, 2), "kAudioChannelLayoutTag_AC3_1_0_1"},
    {Tag(150, 3), "kAudioChannelLayoutTag_AC3_3_0"},
    {Tag(151, 4), "kAudioChannelLayoutTag_AC3_3_1"},
    {Tag(152, 4), "kAudioChannelLayoutTag_AC3_3_0_1"},
    {Tag(153, 4), "kAudioChannelLayoutTag_AC3_2_1_1"},
    {Tag(154, 5), "kAudioChannelLayoutTag_AC3_3_1_1"},
};

// Compares whole tags, so layout number and channel count must both match. Null for a tag outside
// the table, which the operator below then prints as a number only.
const char *GetChannelLayoutTagName(AudioChannelLayoutTag tag) {
    for (const TagName &entry : kTagNames)
        if (entry.tag == tag) return entry.name;
    return nullptr;
}

} // namespace

// The tag says which part of the structure carries the layout: the bitmap, the list of
// descriptions or the tag itself. Only that part is printed, again through a separate stream.
std::ostream &operator<<(std::ostream &out, const AudioChannelLayout *layout) {
    if (!layout) return out << "(null)";

    std::ostringstream s;
    if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap) {
        s << "Channel bitmap: 0x" << Hex8(layout->mChannelBitmap);
    } else if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        s << layout->mNumberChannelDescriptions << " channel descriptions: \n";
        // The descriptions are the variable-length tail of the structure, so whoever built the
        // layout must have allocated as many entries as mNumberChannelDescriptions says.
        const AudioChannelDescription *descriptions = layout->mChannelDescriptions;
        for (UInt32 i = 0; i < layout->mNumberChannelDescriptions; ++i) {
            const AudioChannelDescription &d = descriptions[i];
            s << "\t" << i;
            // With this label the position is given by the three coordinates, so they are printed
            // in place of the label.
            if (d.mChannelLabel == kAudioChannelLabel_UseCoordinates)
                s << ". Coordinates = (" << d.mCoordinates[0] << ", " << d.mCoordinates[1] << ", "
                  << d.mCoordinates[2] << "), flags = 0x" << Hex8(d.mChannelFlags);
            else
                s << ". Label =  0x" << Hex8(d.mChannelLabel);
            // Breaks go between entries only, so the text does not end in one.
            if (i + 1 < layout->mNumberChannelDescriptions) s << "\n";
        }
    } else {
        if (const char *name = GetChannelLayoutTagName(layout->mChannelLayoutTag)) s << name;
        s << " (0x" << Hex8(layout->mChannelLayoutTag) << ")";
    }
    return out << s.str();
}
