// The quick_read harness, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzQuickRead
#include "../../../fuzz/fuzz_quick_read.cpp"
