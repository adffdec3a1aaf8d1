#pragma once

// Vellumark: media metadata for a host application. Include this header for
// the whole public interface: the entry class, the records, both reading
// paths, the shared helpers, the metadata engine with its format classes,
// its error objects and its logger. What it includes is what the library
// installs and exports; everything else is internal.

#include "Common/CFErrorUtilities.h"
#include "Common/Logger.h"
#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "ID3Metadata.h"
#include "Platform/System/Version.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MODMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"
#include "VellumHandle.h"
