/*
 * Makes both kinds of metadata record; the factories are noexcept, so an allocation failure is
 * caught and becomes a null pointer instead of ending the program.
 */
#include "ID3Metadata.h"

#include <new>

BaseMetadata::BaseMetadata() = default;
BaseMetadata::~BaseMetadata() = default;

std::shared_ptr<BaseMetadata> BaseMetadata::create() noexcept {
    try {
        return std::make_shared<BaseMetadata>();
    } catch (...) {
        return nullptr;
    }
}

ID3Metadata::ID3Metadata() = default;
ID3Metadata::~ID3Metadata() = default;

std::shared_ptr<ID3Metadata> ID3Metadata::create() noexcept {
    try {
        return std::make_shared<ID3Metadata>();
    } catch (...) {
        return nullptr;
    }
}
