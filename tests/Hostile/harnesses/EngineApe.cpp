// The engine-read harness of the ape family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineApe
#define VM_FUZZ_EXTENSIONS "wv,mpc,ape"
#include "../../../fuzz/fuzz_engine_read.cpp"
