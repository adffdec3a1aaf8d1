#pragma once

// Leveled logger of the engine, with stream formatters for platform values.
//
// Calling convention: test the threshold before composing the text, so that a
// dropped message costs one comparison:
//
//   if (logger::currentLogLevel >= logger::warning) {
//       std::stringstream message;
//       message << "CFURLCreatePropertyFromResource failed: " << errorCode;
//       logger::Log(logger::warning, "Corvelle.AudioMetadata", message.str().c_str(),
//                   __PRETTY_FUNCTION__, __FILE__, __LINE__);
//   }

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

namespace logger {

// The syslog severities; a smaller number is more severe.
enum levels {
    emerg = 0,
    alert = 1,
    crit = 2,
    err = 3,
    warning = 4,
    notice = 5,
    info = 6,
    debug = 7,
};

// A message is sent only when its level is at most this threshold.
VM_EXPORT extern int currentLogLevel;

// Sends one message to the system log with the keys "Facility", "Function",
// "File" and "Line"; a null text or a line of -1 leaves its key out. The
// message is never used as a format. The system log is journald when its
// socket is there, else syslog when /dev/log is there, else standard error
// (for syslog and standard error the keys follow the text in brackets).
VM_EXPORT void Log(levels level, const char *facility, const char *message, const char *function = nullptr,
                   const char *file = nullptr, int line = -1);

// What one call of Log sent.
struct LogRecord {
    levels level = err;
    std::string message;
    std::optional<std::string> facility;
    std::optional<std::string> function;
    std::optional<std::string> file;
    std::optional<std::string> line;
};

// A host's receiver of log messages: called with every message that passes
// the threshold, from the thread that logged it, with the context given when
// it was set. It must not call Log itself.
using LogCallback = void (*)(const LogRecord &record, void *context);
// Sets the receiver (null removes it); answers the one it replaces. While a
// receiver is set it takes the messages in place of the system log, unless
// alsoToSystemLog asks for both.
VM_EXPORT LogCallback SetLogCallback(LogCallback callback, void *context, bool alsoToSystemLog = false);

} // namespace logger

// Audio stream description (one packet format of an audio stream).
typedef double Float64;
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

enum : AudioFormatID {
    kAudioFormatLinearPCM = 0x6c70636d,     // 'lpcm'
    kAudioFormatAppleLossless = 0x616c6163, // 'alac'
};

enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 0x1,
    kAudioFormatFlagIsBigEndian = 0x2,
    kAudioFormatFlagIsSignedInteger = 0x4,
    kAudioFormatFlagIsPacked = 0x8,
    kAudioFormatFlagIsAlignedHigh = 0x10,
    kAudioFormatFlagIsNonInterleaved = 0x20,
    kLinearPCMFormatFlagsSampleFractionShift = 7,
    kLinearPCMFormatFlagsSampleFractionMask = 0x1f80,
};

enum : AudioFormatFlags {
    kAppleLosslessFormatFlag_16BitSourceData = 1,
    kAppleLosslessFormatFlag_20BitSourceData = 2,
    kAppleLosslessFormatFlag_24BitSourceData = 3,
    kAppleLosslessFormatFlag_32BitSourceData = 4,
};

// Channel layouts.
typedef UInt32 AudioChannelLayoutTag;
typedef UInt32 AudioChannelLabel;
typedef UInt32 AudioChannelFlags;
typedef UInt32 AudioChannelBitmap;

enum : AudioChannelLayoutTag {
    kAudioChannelLayoutTag_UseChannelDescriptions = 0,
    kAudioChannelLayoutTag_UseChannelBitmap = 0x10000,
    kAudioChannelLayoutTag_Unknown = 0xFFFF0000,
};

enum : AudioChannelLabel {
    kAudioChannelLabel_UseCoordinates = 100,
};

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    float mCoordinates[3];
};

// A layout is followed in memory by mNumberChannelDescriptions descriptions
// (the array is declared with one entry, as a variable-length tail).
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
};

// Readable forms of platform values; "(null)" for a null reference.
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFStringRef s);
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFNumberRef n);
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFURLRef u);
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFErrorRef e);
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFUUIDRef u);
VM_EXPORT std::ostream &operator<<(std::ostream &out, CFUUIDBytes b);
VM_EXPORT std::ostream &operator<<(std::ostream &out, const AudioStreamBasicDescription &format);
VM_EXPORT std::ostream &operator<<(std::ostream &out, const AudioChannelLayout *layout);
