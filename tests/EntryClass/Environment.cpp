// Every test of this program runs with a temporary folder of its own (the
// full path leaves picture files there) and without a Spotlight tool unless
// a test brings one.

#include "../FullPath/FullPathTestSupport.h"

namespace {

class FullPathEnvironment : public testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<vmtest::TempDir>();
        tmp_ = std::make_unique<vmtest::ScopedEnv>("TMPDIR", dir_->path().string());
        tool_ = std::make_unique<vmtest::ScopedEnv>("VELLUMARK_MDLS", (dir_->path() / "no-mdls").string());
    }
    void TearDown() override {
        tool_.reset();
        tmp_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<vmtest::TempDir> dir_;
    std::unique_ptr<vmtest::ScopedEnv> tmp_;
    std::unique_ptr<vmtest::ScopedEnv> tool_;
};

const testing::Environment *const kEnvironment = testing::AddGlobalTestEnvironment(new FullPathEnvironment);

} // namespace
