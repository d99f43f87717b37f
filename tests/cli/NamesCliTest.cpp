// Names a terminal or JSON cannot show as they are, on an ext4 volume made by mke2fs -d:
// bytes that are not UTF-8 and a right-to-left override. Listings escape them, JSON gives
// the escaped path beside the lossy one, and ls, save and search take it back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/RunCli.h"
#include "support/TempFolder.h"

using namespace quenlow::test;

namespace {

std::vector<std::string> names(std::vector<std::string> command, const std::string& fs = "ext4") {
    std::vector<std::string> args = {"-m", std::string(QUENLOW_FIXTURE_DIR) + "/names/names.img", "-l", "0"};
    args.insert(args.end(), command.begin(), command.end());
    for (std::string a : {"--at", "0", "--end", "4095", "--fs"}) args.push_back(a);
    args.push_back(fs);
    return args;
}

}  // namespace

TEST(CliNames, EscapedNamesAreShownAndTakenBack) {
    CliResult json = runCli(names({"ls", "-R", "--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    // The override reaches no terminal, in JSON either: \u202e is the same string to a reader.
    EXPECT_EQ(json.out.find("\xe2\x80\xae"), std::string::npos);
    std::map<std::string, std::string> escaped;  // name -> path_escaped ("" when not given)
    for (const auto& e : nlohmann::json::parse(json.out))
        escaped[e["name"]] = e.contains("path_escaped") ? e["path_escaped"].get<std::string>() : "";
    EXPECT_EQ(escaped, (std::map<std::string, std::string>{{"back\\x41slash.txt", ""},
                                                           {"caf\xef\xbf\xbd.txt", "caf\\xe9.txt"},
                                                           {"dir\xef\xbf\xbd", "dir\\xff"},
                                                           {"inner.txt", "dir\\xff/inner.txt"},
                                                           {"invoice\xe2\x80\xaetxt.exe", ""},
                                                           {"lost+found", ""}}));  // no "." for the root
    CliResult text = runCli(names({"ls"}));
    EXPECT_NE(text.out.find("invoice\\u202etxt.exe"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("caf\\xe9.txt"), std::string::npos) << text.out;

    // The escaped paths lead back to their files; a name that holds a backslash is itself first.
    TempFolder out;
    for (const char* path : {"dir\\xff/inner.txt", "caf\\xe9.txt", "back\\x41slash.txt"}) {
        CliResult save = runCli(names({"save", path, "--out", out.str(), "--yes"}));
        EXPECT_EQ(save.status, 0) << path << save.err;
    }
    EXPECT_EQ(readAll(out / "inner.txt"), "inner\n");
    EXPECT_EQ(readAll(out / "caf\xe9.txt"), "latin-1\n");
    EXPECT_EQ(readAll(out / "back\\x41slash.txt"), "literal\n");
    CliResult search = runCli(names({"search", "inner", "--json"}));
    EXPECT_EQ(nlohmann::json::parse(search.out)[0]["path_escaped"], "dir\\xff/inner.txt") << search.out;
    // A byte that is not UTF-8 is one character to a pattern, as the lists show it.
    search = runCli(names({"search", "^caf.\\.txt$", "--json"}));
    EXPECT_EQ(nlohmann::json::parse(search.out)[0]["path_escaped"], "caf\\xe9.txt") << search.out;
}
