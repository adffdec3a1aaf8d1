#include "RireVoradove/CoreMetadata/MP3Metadata.h"

#include <memory>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xingheader.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid MPEG file."), CFSTR("Not an MPEG file")};

std::unique_ptr<TagLib::MPEG::File> OpenMPEG(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                                TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef MP3Metadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("mp3")});
}

CFArrayRef MP3Metadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/mpeg")});
}

bool MP3Metadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("mp3")});
}

bool MP3Metadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/mpeg")});
}

MP3Metadata::MP3Metadata(CFURLRef url) : AudioMetadata(url) {}

MP3Metadata::~MP3Metadata() = default;

bool MP3Metadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("MP3"), OpenMPEG,
                          [this](TagLib::MPEG::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  // Counts MPEG frames, not samples.
                                  const TagLib::MPEG::XingHeader *xing = properties->xingHeader();
                                  if (xing) AddFrameCount(mMetadata, xing->totalFrames());
                              }
                              // Later tags win: APE, then ID3v1, then ID3v2.
                              if (const TagLib::APE::Tag *ape = file.APETag(false)) {
                                  PictureListGuard found;
                                  AddAPETagToDictionary(mMetadata, found.pictures, ape);
                                  AddSavedPictures(*this, found);
                              }
                              if (const TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false))
                                  AddID3v1TagToDictionary(mMetadata, id3v1);
                              if (const TagLib::ID3v2::Tag *id3v2 = file.ID3v2Tag(false)) {
                                  PictureListGuard found;
                                  AddID3v2TagToDictionary(mMetadata, found.pictures, id3v2);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool MP3Metadata::WriteMetadata(CFErrorRef *error) {
    return WriteTagLibFile(*this, error, kTexts, OpenMPEG,
                           [this](TagLib::MPEG::File &file, TagLib::IOStream *) {
                               TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
                               if (!tag) return WriteStep::Refuse;
                               // Every current picture goes into the ID3v2 tag,
                               // those read from the APE tag included; the APE
                               // covers are dropped so that each picture is stored
                               // once.
                               SetID3v2TagFromMetadata(*this, tag, true);
                               if (TagLib::APE::Tag *ape = file.APETag(false)) {
                                   ape->removeItem("Cover Art (Front)");
                                   ape->removeItem("Cover Art (Back)");
                               }
                               // TagLib's save copies values between the ID3v1 and
                               // ID3v2 tags where one of them is empty; keeping the
                               // ID3v1 tag equal to the new values stops an old
                               // ID3v1 value from coming back for a cleared field.
                               if (TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false))
                                   TagLib::Tag::duplicate(tag, id3v1, true);
                               return WriteStep::Save;
                           });
}
