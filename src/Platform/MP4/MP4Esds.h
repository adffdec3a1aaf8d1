#pragma once

// The elementary-stream descriptor of an MPEG-4 audio sample entry ("esds"):
// the decoder configuration and the AudioSpecificConfig inside it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vm::mp4 {

struct EsdsInfo {
    uint8_t objectType = 0; // of the decoder configuration
    uint32_t avgBitrate = 0;
    uint8_t audioType = 0;      // the AudioSpecificConfig's object type; 0 when none was read
    int channels = 0;           // its channel configuration as a count; 0 when it names none
    uint32_t sbrSampleRate = 0; // the output rate of spectral band replication
};

// Reads the payload of an "esds" box (version and flags first); nullopt when
// it holds no decoder configuration. What follows a malformed part is left 0.
std::optional<EsdsInfo> ParseEsds(const uint8_t *payload, size_t size);

} // namespace vm::mp4
