// Golden screenshots of the main screens, compared byte for byte with the
// files in tests/golden. Set FLOPPO_UPDATE_GOLDEN=1 to write them anew (then
// look at every changed picture before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

struct Golden {
    const char* name;    // file in tests/golden
    const char* script;  // keys before the shot
};

const Golden Screens[] = {
    {"title.png", ""},
    {"main.png", "key Enter\n"},
    {"help.png", "key Enter\nkey h\n"},
    {"setup.png", "key Enter\nkey t\n"},
    {"quit-confirm.png", "key Enter\nkey Esc\n"},
    {"close-confirm.png", "key Enter\nkey h\nkey Esc\n"},
};

TEST(Golden, Screens) {
    const bool update = std::getenv("FLOPPO_UPDATE_GOLDEN") != nullptr;
    for (const Golden& g : Screens) {
        testkit::TempDir dir;
        fs::copy_file(fs::path(FLOPPO_BUILD_DIR) / "flotk.b16", dir / "flotk.b16");
        auto r = testkit::RunScript(dir.path, std::string(g.script) + "shot shot.png\n");
        ASSERT_EQ(r.exitCode, 98) << g.name << "\n" << r.errors;
        fs::path golden = fs::path(FLOPPO_SOURCE_DIR) / "tests" / "golden" / g.name;
        std::string shot = testkit::ReadFile(dir / "shot.png");
        ASSERT_FALSE(shot.empty()) << g.name;
        if (update) {
            testkit::WriteFile(golden, shot);
            continue;
        }
        ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden;
        EXPECT_TRUE(shot == testkit::ReadFile(golden)) << g.name << " differs from its golden picture";
    }
}

}  // namespace
