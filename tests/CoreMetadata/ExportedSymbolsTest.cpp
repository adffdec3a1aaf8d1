/*
 * Compares the symbols that the built shared library exports with lists kept here, so that its
 * binary interface neither loses nor gains names unnoticed. The nm tool supplies the demangled
 * symbols, and one helper reduces its output to plain names for both tests. The first test goes
 * from the required names to the symbols and reports what is missing. The second goes from the
 * symbols to the permitted prefixes and reports what should not be there, with a separate list of
 * internal names that must not appear. Matching is always by the start of the name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Names (demangled, matched at the start of the symbol) that the shared library
// must define and export.
const char *const kExportedNames[] = {
    "kPropertiesFormatNameKey",
    "kPropertiesTotalFramesKey",
    "kPropertiesChannelsPerFrameKey",
    "kPropertiesBitsPerChannelKey",
    "kPropertiesSampleRateKey",
    "kPropertiesDurationKey",
    "kPropertiesBitrateKey",
    "kMetadataTitleKey",
    "kMetadataAlbumTitleKey",
    "kMetadataArtistKey",
    "kMetadataAlbumArtistKey",
    "kMetadataGenreKey",
    "kMetadataComposerKey",
    "kMetadataReleaseDateKey",
    "kMetadataPurchaseDateKey",
    "kMetadataCompilationKey",
    "kMetadataTrackNumberKey",
    "kMetadataTrackTotalKey",
    "kMetadataDiscNumberKey",
    "kMetadataDiscTotalKey",
    "kMetadataLyricsKey",
    "kMetadataBPMKey",
    "kMetadataRatingKey",
    "kMetadataCommentKey",
    "kMetadataISRCKey",
    "kMetadataMCNKey",
    "kMetadataMusicBrainzReleaseIDKey",
    "kMetadataMusicBrainzRecordingIDKey",
    "kMetadataTitleSortOrderKey",
    "kMetadataAlbumTitleSortOrderKey",
    "kMetadataArtistSortOrderKey",
    "kMetadataAlbumArtistSortOrderKey",
    "kMetadataComposerSortOrderKey",
    "kMetadataGroupingKey",
    "kMetadataAdditionalMetadataKey",
    "kReplayGainReferenceLoudnessKey",
    "kReplayGainTrackGainKey",
    "kReplayGainTrackPeakKey",
    "kReplayGainAlbumGainKey",
    "kReplayGainAlbumPeakKey",
    "kiTunMOVIActorsKey",
    "kiTunMOVIDirectorsKey",
    "kiTunMOVICodirectorsKey",
    "kiTunMOVIProducersKey",
    "kiTunMOVIScreenwritersKey",
    "kiTunMOVIStudioKey",
    "kiTunMOVICopyWarningKey",
    "kiTunMOVIRatingKey",
    "kiTunMOVIHdVideoKey",
    "kMetadataYearKey",
    "kMetadataKindKey",
    "kMetadataIsCryptKey",
    "kMetadataDescriptionKey",
    "kMetadataShortDescriptionKey",
    "kMetadataCopyrightKey",
    "kMetadataMediaTypeKey",
    "kMetadataTVShowKey",
    "kMetadataTVShowNetworkKey",
    "kMetadataEpisodeNumberKey",
    "kMetadataTVEpisodeKey",
    "kMetadataTVSeasonKey",
    "kMetadataPodcastURLKey",
    "kMetadataPodcastIdentifierKey",
    "kMetadataIsPodcastKey",
    "kMetadataIsiTunesUKey",
    "kMetadataiTunesAccountKey",
    "kMetadataiTunesAccountTypeKey",
    "kMetadataiTunesCountryKey",
    "kAttachedPictureTypeKey",
    "kAttachedPictureDescriptionKey",
    "kAttachedPictureDataKey",
    "AudioMetadataErrorDomain",
    "AudioMetadata::GetFormatName()",
    "AudioMetadata::GetTotalFrames()",
    "AudioMetadata::GetChannelsPerFrame()",
    "AudioMetadata::GetBitsPerChannel()",
    "AudioMetadata::GetSampleRate()",
    "AudioMetadata::GetDuration()",
    "AudioMetadata::GetBitrate()",
    "AudioMetadata::GetTitle()",
    "AudioMetadata::SetTitle(",
    "AudioMetadata::GetAlbumTitle()",
    "AudioMetadata::SetAlbumTitle(",
    "AudioMetadata::GetArtist()",
    "AudioMetadata::SetArtist(",
    "AudioMetadata::GetAlbumArtist()",
    "AudioMetadata::SetAlbumArtist(",
    "AudioMetadata::GetGenre()",
    "AudioMetadata::SetGenre(",
    "AudioMetadata::GetComposer()",
    "AudioMetadata::SetComposer(",
    "AudioMetadata::GetReleaseDate()",
    "AudioMetadata::SetReleaseDate(",
    "AudioMetadata::GetPurchaseDate()",
    "AudioMetadata::SetPurchaseDate(",
    "AudioMetadata::GetCompilation()",
    "AudioMetadata::SetCompilation(",
    "AudioMetadata::GetTrackNumber()",
    "AudioMetadata::SetTrackNumber(",
    "AudioMetadata::GetTrackTotal()",
    "AudioMetadata::SetTrackTotal(",
    "AudioMetadata::GetDiscNumber()",
    "AudioMetadata::SetDiscNumber(",
    "AudioMetadata::GetDiscTotal()",
    "AudioMetadata::SetDiscTotal(",
    "AudioMetadata::GetLyrics()",
    "AudioMetadata::SetLyrics(",
    "AudioMetadata::GetBPM()",
    "AudioMetadata::SetBPM(",
    "AudioMetadata::GetRating()",
    "AudioMetadata::SetRating(",
    "AudioMetadata::GetComment()",
    "AudioMetadata::SetComment(",
    "AudioMetadata::GetISRC()",
    "AudioMetadata::SetISRC(",
    "AudioMetadata::GetMCN()",
    "AudioMetadata::SetMCN(",
    "AudioMetadata::GetMusicBrainzReleaseID()",
    "AudioMetadata::SetMusicBrainzReleaseID(",
    "AudioMetadata::GetMusicBrainzRecordingID()",
    "AudioMetadata::SetMusicBrainzRecordingID(",
    "AudioMetadata::GetTitleSortOrder()",
    "AudioMetadata::SetTitleSortOrder(",
    "AudioMetadata::GetAlbumTitleSortOrder()",
    "AudioMetadata::SetAlbumTitleSortOrder(",
    "AudioMetadata::GetArtistSortOrder()",
    "AudioMetadata::SetArtistSortOrder(",
    "AudioMetadata::GetAlbumArtistSortOrder()",
    "AudioMetadata::SetAlbumArtistSortOrder(",
    "AudioMetadata::GetComposerSortOrder()",
    "AudioMetadata::SetComposerSortOrder(",
    "AudioMetadata::GetGrouping()",
    "AudioMetadata::SetGrouping(",
    "AudioMetadata::GetAdditionalMetadata()",
    "AudioMetadata::SetAdditionalMetadata(",
    "AudioMetadata::GetReplayGainReferenceLoudness()",
    "AudioMetadata::SetReplayGainReferenceLoudness(",
    "AudioMetadata::GetReplayGainTrackGain()",
    "AudioMetadata::SetReplayGainTrackGain(",
    "AudioMetadata::GetReplayGainTrackPeak()",
    "AudioMetadata::SetReplayGainTrackPeak(",
    "AudioMetadata::GetReplayGainAlbumGain()",
    "AudioMetadata::SetReplayGainAlbumGain(",
    "AudioMetadata::GetReplayGainAlbumPeak()",
    "AudioMetadata::SetReplayGainAlbumPeak(",
    "AudioMetadata::GetActors()",
    "AudioMetadata::SetActors(",
    "AudioMetadata::GetDirectors()",
    "AudioMetadata::SetDirectors(",
    "AudioMetadata::GetCodirectors()",
    "AudioMetadata::SetCodirectors(",
    "AudioMetadata::GetProducers()",
    "AudioMetadata::SetProducers(",
    "AudioMetadata::GetScreenwriters()",
    "AudioMetadata::SetScreenwriters(",
    "AudioMetadata::GetStudio()",
    "AudioMetadata::SetStudio(",
    "AudioMetadata::GetCopyWarning()",
    "AudioMetadata::SetCopyWarning(",
    "AudioMetadata::GetContentRating()",
    "AudioMetadata::SetContentRating(",
    "AudioMetadata::GetHdVideo()",
    "AudioMetadata::SetHdVideo(",
    "AudioMetadata::GetYear()",
    "AudioMetadata::SetYear(",
    "AudioMetadata::GetKind()",
    "AudioMetadata::GetIsCrypt()",
    "AudioMetadata::GetDescription()",
    "AudioMetadata::SetDescription(",
    "AudioMetadata::GetShortDescription()",
    "AudioMetadata::SetShortDescription(",
    "AudioMetadata::GetCopyright()",
    "AudioMetadata::SetCopyright(",
    "AudioMetadata::GetMediaType()",
    "AudioMetadata::SetMediaType(",
    "AudioMetadata::GetTVShow()",
    "AudioMetadata::SetTVShow(",
    "AudioMetadata::GetTVShowNetwork()",
    "AudioMetadata::SetTVShowNetwork(",
    "AudioMetadata::GetEpisodeID()",
    "AudioMetadata::SetEpisodeID(",
    "AudioMetadata::GetTVEpisode()",
    "AudioMetadata::SetTVEpisode(",
    "AudioMetadata::GetTVSeason()",
    "AudioMetadata::SetTVSeason(",
    "AudioMetadata::GetPodcastURL()",
    "AudioMetadata::SetPodcastURL(",
    "AudioMetadata::GetPodcastIdentifier()",
    "AudioMetadata::SetPodcastIdentifier(",
    "AudioMetadata::GetIsPodcast()",
    "AudioMetadata::SetIsPodcast(",
    "AudioMetadata::GetIsiTunesU()",
    "AudioMetadata::SetIsiTunesU(",
    "AudioMetadata::GetiTunesAccount()",
    "AudioMetadata::GetiTunesAccountType()",
    "AudioMetadata::GetiTunesCountry()",
    "AudioMetadata::GetValue",
    "AudioMetadata::SetValue",
    "AudioMetadata::HasUnsavedChanges",
    "AudioMetadata::RevertUnsavedChanges",
    "AudioMetadata::MergeChangedMetadataIntoMetadata",
    "AudioMetadata::SetURL",
    "AudioMetadata::GetAttachedPictures()",
    "AudioMetadata::GetAttachedPicturesOfType",
    "AudioMetadata::AttachPicture",
    "AudioMetadata::RemoveAttachedPicture(",
    "AudioMetadata::RemoveAttachedPicturesOfType",
    "AudioMetadata::RemoveAllAttachedPictures",
    "AudioMetadata::AddSavedPicture",
    "AudioMetadata::AudioMetadata(",
    "AudioMetadata::~AudioMetadata(",
    "AttachedPicture::GetType",
    "AttachedPicture::SetType",
    "AttachedPicture::GetDescription",
    "AttachedPicture::SetDescription",
    "AttachedPicture::GetData",
    "AttachedPicture::SetData",
    "AttachedPicture::GetValue",
    "AttachedPicture::SetValue",
    "AttachedPicture::HasUnsavedChanges",
    "AttachedPicture::RevertUnsavedChanges",
    "AttachedPicture::MergeChangedMetadataIntoMetadata",
    "AttachedPicture::AttachedPicture(",
    "AttachedPicture::~AttachedPicture(",
    "logger::currentLogLevel",
    "logger::Log(",
    "operator<<(std::ostream&, CFStringObject const*)",
    "operator<<(std::ostream&, CFNumberObject const*)",
    "operator<<(std::ostream&, CFURLObject const*)",
    "operator<<(std::ostream&, CFErrorObject*)",
    "operator<<(std::ostream&, CFUUIDObject const*)",
    "operator<<(std::ostream&, CFUUIDBytes)",
    "operator<<(std::ostream&, AudioStreamBasicDescription const&)",
    "operator<<(std::ostream&, AudioChannelLayout const*)",
    "logger::SetLogCallback(",
    "CreateError(",
    "CreateErrorForURL(",
    "CreateErrorForURLWithPOSIXCause(",
    "POSIXCauseOfError(",
    "AudioMetadata::CreateMetadataForURL(",
    "AudioMetadata::CreateSupportedFileExtensions(",
    "AudioMetadata::HandlesFilesWithExtension(",
    "FLACMetadata::FLACMetadata(",
    "MP4Metadata::WriteMetadata(",
    "WavPackMetadata::ReadMetadata(",
    "vtable for AudioMetadata",
    "typeinfo for ID3Metadata",
    "VellumHandle::initWithPath(",
    "VellumHandle::rireVoraDove(",
    "EasyTagHandle::create(",
    "FullTagHandle::saveID3(",
    "BaseMetadata::create(",
    "ID3Metadata::create(",
    "TLPublicFun::getErrno(",
    "DefaultImportAudioExt",
    "VellumarkVersionString(",
    "CFStringCreateWithCString",
    "kCFBooleanTrue",
    "vm::CFStringToStdString",
    "vm::image::ProbeImageHeader(",
};

// What the shared library may export: the declarations of the installed
// headers. A symbol is public when it starts with one of these.
const char *const kPublicPrefixes[] = {
    "CF",
    "kCF",
    "kMetadata",
    "kProperties",
    "kReplayGain",
    "kiTunMOVI",
    "kAttachedPicture",
    "AudioMetadataErrorDomain",
    "DefaultImport",
    "VMCFStringMakeConstant",
    "VellumarkVersionString",
    "VellumHandle::",
    "EasyTagHandle::",
    "FullTagHandle::",
    "BaseMetadata::",
    "ID3Metadata::",
    "TLPublicFun::",
    "AudioMetadata::",
    "AttachedPicture::",
    "AIFFMetadata::",
    "FLACMetadata::",
    "MODMetadata::",
    "MP3Metadata::",
    "MP4Metadata::",
    "MonkeysAudioMetadata::",
    "MusepackMetadata::",
    "OggFLACMetadata::",
    "OggSpeexMetadata::",
    "OggVorbisMetadata::",
    "TrueAudioMetadata::",
    "WAVEMetadata::",
    "WavPackMetadata::",
    "vm::CFStringCreateFromUTF8(",
    "vm::CFStringToUTF8(",
    "vm::CFStringToStdString",
    "vm::image::",
    "NSStr",
    "TLStr(",
    "CreateError(",
    "CreateErrorForURL(",
    "CreateErrorForURLWithPOSIXCause(",
    "POSIXCauseOfError(",
    "logger::currentLogLevel",
    "logger::Log(",
    "logger::SetLogCallback(",
    "operator<<(std::ostream&, ",
    // The version node of the symbol map.
    "VELLUMARK_1",
};

// Internal helpers that once leaked; each must stay inside the library.
const char *const kInternalNames[] = {
    "vm::LaunchTaskAndWait",
    "vm::WritePrivateFile",
    "vm::PlatformLogLine",
    "vm::DateDescription",
    "SetID3v2TagFromMetadata",
    "AddID3v2TagToDictionary",
    "AddIntToDictionary",
    "TagLib::StringFromCFString",
    "TLFileRef::",
    "TLMPEGFileMetadata::",
    "NSLog",
    "logger::SetLogSinkForTesting",
    "std::",
    "typeinfo for TagLib::",
    "vtable for TagLib::",
    "CreateDisplayNameForURL",
};

// The demangled symbols that the shared library defines and exports, without
// their version suffix.
std::vector<std::string> ExportedSymbols() {
    // The library must have been built into VM_BINARY_DIR before this runs. The checks in this
    // function are EXPECT and not ASSERT because a fatal googletest assertion can only be used in
    // a function that returns void. After a failure here the function carries on and probably
    // returns an empty list, which its callers have to cope with.
    const std::filesystem::path library = std::filesystem::path(VM_BINARY_DIR) / "libVellumark.so.1";
    EXPECT_TRUE(std::filesystem::exists(library)) << library;
    // The -D option reads the dynamic symbol table, which is what other programs link against, and
    // --defined-only drops the symbols that the library merely imports. With -C the names come out
    // demangled, so they can be compared with the C++ spellings in the lists above.
    vmtest::CommandResult result = vmtest::RunCommand({"nm", "-D", "--defined-only", "-C", library.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;

    // Each line: address, type letter, symbol.
    std::vector<std::string> symbols;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Only the first two spaces separate columns, since a demangled name may contain spaces
        // itself. In "0000000000012340 T operator<<(std::ostream&, CFURLObject
        // const*)@@VELLUMARK_1" they are at positions 16 and 18, so the symbol is everything from
        // position 19 on.
        size_t first = line.find(' ');
        if (first == std::string::npos) continue;
        size_t second = line.find(' ', first + 1);
        // A line without two separators has no symbol column and is skipped.
        if (second == std::string::npos) continue;
        std::string symbol = line.substr(second + 1);
        // Cuts at the first @, which handles both the "@" and the "@@" form of a version suffix.
        // The second test depends on this: it appends "::" to the class name taken from a vtable
        // symbol, and with the suffix still there "AudioMetadata@@VELLUMARK_1::" would not match
        // the prefix "AudioMetadata::".
        if (size_t at = symbol.find('@'); at != std::string::npos) symbol.erase(at);
        // The same text can be added more than once, because the complete and base variants of a
        // constructor or destructor demangle to one name. Duplicates do no harm, as both tests
        // just look for matches.
        symbols.push_back(symbol);
    }
    return symbols;
}

// Searching backwards from position 0 leaves index 0 as the sole candidate, so the rest of a long
// symbol is never scanned. A prefix longer than the text gives false.
bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Looks for at least one symbol for each required name. Because a name matches by its start, the
// closing detail of an entry matters: "AudioMetadata::SetTitle(" is not satisfied by
// "AudioMetadata::SetTitleSortOrder(", but without the parenthesis it would be, and a lost
// SetTitle could go unnoticed. Entries without a parenthesis accept any symbol that begins that
// way.
TEST(ExportedSymbols, SharedLibraryDefinesThePublicInterface) {
    // Has to come before ExportedSymbols(), which counts a failed nm run as a test failure.
    // GTEST_SKIP leaves the test body at once.
    if (!vmtest::HaveProgram("nm")) GTEST_SKIP() << "nm is not installed";
    const std::vector<std::string> symbols = ExportedSymbols();
    for (const char *name : kExportedNames) {
        bool found = false;
        for (const std::string &symbol : symbols)
            if (StartsWith(symbol, name)) {
                found = true;
                // One match is enough, so further overloads or duplicates of the name are not
                // looked at.
                break;
            }
        // Not fatal, so a single run reports each missing name and not just the first.
        EXPECT_TRUE(found) << name << " is not exported";
    }
}

// The reverse check: each exported symbol has to fall under a permitted prefix. When a new public
// class or function is added, its prefix has to be entered in kPublicPrefixes, or this test fails
// for it.
TEST(ExportedSymbols, SharedLibraryExportsNothingElse) {
    if (!vmtest::HaveProgram("nm")) GTEST_SKIP() << "nm is not installed";
    const std::vector<std::string> symbols = ExportedSymbols();
    // With an empty list the loop below would check nothing and the test would pass, so a failed
    // listing has to stop it here.
    ASSERT_FALSE(symbols.empty());
    for (const std::string &symbol : symbols) {
        // Virtual tables and type information of the public classes.
        std::string name = symbol;
        // Turns the symbol of a class's table or type information into a member-like name that the
        // class prefixes can match: "vtable for FLACMetadata" becomes "FLACMetadata::". The added
        // "::" also keeps the match exact, since a class named FLACMetadataHelper would give
        // "FLACMetadataHelper::", which does not start with "FLACMetadata::". Other symbols pass
        // through unchanged.
        for (const char *kind : {"vtable for ", "typeinfo for ", "typeinfo name for "})
            if (StartsWith(name, kind)) name = name.substr(std::string(kind).size()) + "::";
        bool isPublic = false;
        // Once a prefix has matched, the flag stays true and the remaining comparisons are
        // short-circuited. A short entry such as "kMetadata" admits a whole family of names, so a
        // new key with that start needs no entry here, though it does need one in kExportedNames
        // to be required.
        for (const char *prefix : kPublicPrefixes)
            isPublic = isPublic || StartsWith(name, prefix);
        // Tests the rewritten name but prints the original symbol, so the message can be found
        // again in the nm output.
        EXPECT_TRUE(isPublic) << symbol << " is exported";
        // Compares the original symbol and not the rewritten name, because entries such as "vtable
        // for TagLib::" still carry the kind that was stripped above. The list works independently
        // of the public prefixes: if someone widened those to "vm::", "vm::WritePrivateFile" would
        // still be rejected here. The entry "std::" matches at the start only, so operators that
        // merely take a std::ostream are not affected.
        for (const char *internal : kInternalNames)
            EXPECT_FALSE(StartsWith(symbol, internal)) << symbol << " is exported";
    }
}

} // namespace
