// The conversions harness, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzConversions
#include "../../../fuzz/fuzz_conversions.cpp"
