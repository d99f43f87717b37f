#pragma once
// A saved file checked against its manifest entry: a symbolic link's target or the contents'
// SHA-256, and the modification time where the entry gives one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/Sha256.h"

namespace quenlow::test {

inline void expectSavedAsManifest(const std::filesystem::path& saved, const nlohmann::json& e) {
    const std::string path = e["path"];
    if (e.contains("symlink")) {
        std::ifstream in(saved);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), e["symlink"].get<std::string>()) << path;
    } else {
        EXPECT_EQ(Sha256::ofFile(saved.string()), e["sha256"].get<std::string>()) << path;
    }
    if (!e.contains("mtime_sec")) return;
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mtim.tv_sec, e["mtime_sec"].get<int64_t>()) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, e["mtime_nsec"].get<int64_t>()) << path;
}

}  // namespace quenlow::test
