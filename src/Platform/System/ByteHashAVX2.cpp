// Built with -mavx2 (see CMakeLists.txt); called only when the CPU has it.
#if defined(__x86_64__) && defined(VM_HASH_AVX2)

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vm {

uint64_t HashBytesAVX2(const void *bytes, size_t count) {
    return XXH3_64bits(bytes, count);
}

} // namespace vm

#endif
