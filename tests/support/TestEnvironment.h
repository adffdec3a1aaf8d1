#pragma once

// The environment most test programs run in: a private temporary folder as
// TMPDIR for the whole run (the handles leave picture files there), removed at
// its end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace vmtest {

class PrivateTemporaryFolder : public ::testing::Environment {
public:
    // Each (name, file) sets the variable name to that file of the folder.
    explicit PrivateTemporaryFolder(std::vector<std::pair<std::string, std::string>> filesInFolder = {})
        : files_(std::move(filesInFolder)) {}
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", dir_->path().string()));
        for (const auto &[name, file] : files_)
            env_.push_back(std::make_unique<ScopedEnv>(name, (dir_->path() / file).string()));
    }
    void TearDown() override {
        while (!env_.empty())
            env_.pop_back();
        dir_.reset();
    }

private:
    std::vector<std::pair<std::string, std::string>> files_;
    std::unique_ptr<TempDir> dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace vmtest
