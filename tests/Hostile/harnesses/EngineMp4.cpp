// The engine-read harness of the mp4 family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineMp4
#define VM_FUZZ_EXTENSIONS "m4a,mp4,mov"
#include "../../../fuzz/fuzz_engine_read.cpp"
