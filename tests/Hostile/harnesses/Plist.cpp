// The plist harness, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzPlist
#include "../../../fuzz/fuzz_plist.cpp"
