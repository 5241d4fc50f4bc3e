// The window backend without a display: the program must not wait unseen in
// a fallback driver, but end at once with exit code 1 and say why.
#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

TEST(Window, NoDisplayEndsWithExitCode1AndSaysWhy) {
    testkit::TempDir dir;
    int code = testkit::Shell("cd " + testkit::Quote(dir.path.string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 " +
                              testkit::Quote(FLOPPO_BINARY) + " >stdout.txt 2>stderr.txt");
    EXPECT_EQ(code, 1);
    std::string errors = testkit::ReadFile(dir / "stderr.txt");
    EXPECT_NE(errors.find("floppothek: no window can be opened: no display"), std::string::npos) << errors;
}

}  // namespace
