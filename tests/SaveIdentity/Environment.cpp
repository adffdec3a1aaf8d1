// The pictures the tests export go into a private temporary folder that is
// removed at the end of the run.

#include "TestEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment *const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new vmtest::PrivateTemporaryFolder);

} // namespace
