#include "Platform/System/ByteHash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vm {

#if defined(__x86_64__) && defined(VM_HASH_AVX2)
// ByteHashAVX2.cpp: the same hash built for AVX2, three times as fast on
// large reads; both give the same value.
uint64_t HashBytesAVX2(const void *bytes, size_t count);
#endif

namespace {

uint64_t HashBytesPlain(const void *bytes, size_t count) {
    return XXH3_64bits(bytes, count);
}

using HashFunction = uint64_t (*)(const void *, size_t);

HashFunction ChooseHash() {
#if defined(__x86_64__) && defined(VM_HASH_AVX2)
    if (__builtin_cpu_supports("avx2")) return HashBytesAVX2;
#endif
    return HashBytesPlain;
}

} // namespace

uint64_t HashBytes(const void *bytes, size_t count) {
    static const HashFunction hash = ChooseHash();
    return hash(bytes, count);
}

} // namespace vm
