#pragma once

// Vellumark: media metadata for a host application. Include this header for
// the whole public interface: the entry class, the records, both reading
// paths, the shared helpers and the metadata engine.

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "ID3Metadata.h"
#include "Platform/System/Version.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "VellumHandle.h"
