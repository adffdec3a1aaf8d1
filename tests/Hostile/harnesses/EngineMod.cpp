// The engine-read harness of the mod family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineMod
#define VM_FUZZ_EXTENSIONS "mod,s3m,xm,it"
#include "../../../fuzz/fuzz_engine_read.cpp"
