// Every test of this program runs with a temporary folder of its own (the
// full path leaves picture files there) and without a Spotlight tool unless
// a test brings one.

#include "TestEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment *const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new vmtest::PrivateTemporaryFolder({std::pair<std::string, std::string>("VELLUMARK_MDLS", "no-mdls")}));

} // namespace
