// The pictures the handles export go into a private temporary folder that is
// removed at the end of the run.

#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"

namespace {

class PrivateTemporaryFolder : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<vmtest::TempDir>();
        env_ = std::make_unique<vmtest::ScopedEnv>("TMPDIR", dir_->path().string());
    }
    void TearDown() override {
        env_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<vmtest::TempDir> dir_;
    std::unique_ptr<vmtest::ScopedEnv> env_;
};

[[maybe_unused]] ::testing::Environment *const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateTemporaryFolder);

} // namespace
