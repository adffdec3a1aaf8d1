// The engine-read harness of the ogg family, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzEngineOgg
#define VM_FUZZ_EXTENSIONS "ogg,oga,spx"
#include "../../../fuzz/fuzz_engine_read.cpp"
