// The engine-read harness of the id3 family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineId3
#define VM_FUZZ_EXTENSIONS "mp3,wav,aiff,tta"
#include "../../../fuzz/fuzz_engine_read.cpp"
