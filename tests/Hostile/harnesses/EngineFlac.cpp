// The engine-read harness of the flac family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineFlac
#define VM_FUZZ_EXTENSIONS "flac"
#include "../../../fuzz/fuzz_engine_read.cpp"
