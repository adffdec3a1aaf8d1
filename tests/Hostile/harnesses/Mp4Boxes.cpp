// The mp4_boxes harness, as the regression tests call it.
#define LLVMFuzzerTestOneInput FuzzMp4Boxes
#include "../../../fuzz/fuzz_mp4_boxes.cpp"
