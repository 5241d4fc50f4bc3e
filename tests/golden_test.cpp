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

// Each screen in German (NAME) and in English (en-NAME).
TEST(Golden, Screens) {
    for (const Golden& g : Screens) {
        for (const std::string lang : {"", "en-"}) {
            testkit::TempDir dir;
            fs::copy_file(fs::path(FLOPPO_BUILD_DIR) / "flotk.b16", dir / "flotk.b16");
            auto r = testkit::RunScript(dir.path, std::string(g.script) + "shot shot.png\n",
                                        lang.empty() ? "" : "--lang en");
            ASSERT_EQ(r.exitCode, 98) << g.name << "\n" << r.errors;
            EXPECT_TRUE(testkit::MatchesGolden(testkit::ReadFile(dir / "shot.png"), lang + g.name));
        }
    }
}

}  // namespace
