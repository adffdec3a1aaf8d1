/*
 * Turns a basic record into one flat JSON object whose set of keys is the same for each record.
 * Absent texts go through OptionalText and become null, while the numbers are written as the
 * record gives them.
 */
#pragma once

// The basic record's fields as JSON, under their property names; shared by the
// host's modes.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

inline nlohmann::json OptionalText(const std::optional<std::string> &value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

inline nlohmann::json BasicRecordJSON(const BaseMetadata &record) {
    nlohmann::json out = nlohmann::json::object();
    out["title"] = OptionalText(record.title());
    out["album"] = OptionalText(record.album());
    out["artist"] = OptionalText(record.artist());
    out["genre"] = OptionalText(record.genre());
    out["comment"] = OptionalText(record.comment());
    out["year"] = record.year();
    out["trackNumber"] = record.trackNumber();
    out["trackCount"] = record.trackCount();
    out["duration"] = record.duration();
    out["bitrate"] = record.bitrate();
    out["sampleRate"] = record.sampleRate();
    out["channels"] = record.channels();
    out["mediaType"] = record.mediaType();
    out["fileType"] = record.fileType();
    // No picture list at all gives null; a list that is present but empty gives [].
    out["artworks"] = record.artworks() ? nlohmann::json(*record.artworks()) : nlohmann::json(nullptr);
    out["artworkChange"] = record.artworkChange();
    return out;
}
