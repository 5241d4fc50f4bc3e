// The window backend without a display: the program must not wait unseen in
// a fallback driver, but end at once with exit code 1 and say why. The window
// module is found beside the program and in an installed tree, and only a
// window loads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/graph.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs the program without a display; returns the exit code, stderr in `errors`.
int RunWithoutDisplay(const testkit::TempDir& dir, const std::string& binary, std::string& errors) {
    int code = testkit::Shell("cd " + testkit::Quote(dir.path.string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 " +
                              testkit::Quote(binary) + " >stdout.txt 2>stderr.txt");
    errors = testkit::ReadFile(dir / "stderr.txt");
    return code;
}

TEST(Window, NoDisplayEndsWithExitCode1AndSaysWhy) {
    testkit::TempDir dir;
    std::string errors;
    EXPECT_EQ(RunWithoutDisplay(dir, FLOPPO_BINARY, errors), 1);
    EXPECT_NE(errors.find("floppothek: no window can be opened: no display"), std::string::npos) << errors;
}

// Installed as bin/floppothek with lib/floppothek/floppothek-window.so, the
// module is found (SDL starts and finds no display); without it the reason
// names the module.
TEST(Window, ModuleFoundInInstalledTreeAndMissingModuleNamed) {
    testkit::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib/floppothek");
    fs::copy_file(FLOPPO_BINARY, dir / "bin/floppothek");
    fs::copy_file(fs::path(FLOPPO_BINARY).parent_path() / "floppothek-window.so",
                  dir / "lib/floppothek/floppothek-window.so");
    std::string errors;
    EXPECT_EQ(RunWithoutDisplay(dir, (dir / "bin/floppothek").string(), errors), 1);
    EXPECT_NE(errors.find("no window can be opened: no display"), std::string::npos) << errors;

    fs::remove(dir / "lib/floppothek/floppothek-window.so");
    EXPECT_EQ(RunWithoutDisplay(dir, (dir / "bin/floppothek").string(), errors), 1);
    EXPECT_NE(errors.find("the window module floppothek-window.so is neither beside"), std::string::npos)
        << errors;
}

// The executable links neither the window libraries nor the PDF drawing's
// (cairo brings the X libraries too) nor the archive and image format
// readers', nor SQLite, nettle and the XML parser; and neither --dir of a plain image, a command on a
// catalogue without details nor a headless run loads them. `render` and --dir of a zip load their modules, which also
// shows that the check sees a library when one is loaded.
TEST(Window, OnlyAWindowLoadsTheWindowLibraries) {
    testkit::TempDir dir;
    std::string img = (dir / "d.img").string();
    ASSERT_EQ(testkit::Shell("mformat -C -f 1440 -i " + testkit::Quote(img) + " :: >/dev/null 2>&1"), 0);
    ASSERT_EQ(testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && zip -q d.zip d.img"), 0);
    testkit::WriteFile(dir / "script", "key Esc\n");
    testkit::WriteFile(dir / "job.prn", "\x1b@Hallo\r\n");
    const std::string binary = testkit::Quote(FLOPPO_BINARY);
    // Runs in dir; what the dynamic loader or ldd says.
    auto loaded = [&](const std::string& run) {
        testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && MTOOLS_SKIP_CHECK=1 " + run + " >out.txt 2>&1");
        return testkit::ReadFile(dir / "out.txt");
    };
    const std::string heavy[] = {"SDL2",          "floppothek-window", "libX11",     "libxcb",
                                 "libcairo",      "libfontconfig",     "floppothek-render", "libarchive",
                                 "libxml2",       "libicu",            "libdsk",     "floppothek-formats",
                                 "libsqlite3",    "libnettle",         "libpugixml", "floppothek-dat"};
    const std::string runs[] = {
        "ldd " + binary,
        "LD_DEBUG=files " + binary + " --dir d.img",
        "LD_DEBUG=files " + binary + " --headless --script script",
        "LD_DEBUG=files " + binary + " list --data .",
    };
    for (const std::string& run : runs) {
        std::string out = loaded(run);
        EXPECT_NE(out.find("libc.so"), std::string::npos) << run << "\n" << out;
        for (const std::string& library : heavy) EXPECT_EQ(out.find(library), std::string::npos) << run << ": " << library;
    }
    std::string out = loaded("LD_DEBUG=files " + binary + " render job.prn --output out.pdf");
    EXPECT_NE(out.find("floppothek-render.so"), std::string::npos) << out;
    EXPECT_NE(out.find("libcairo"), std::string::npos) << out;
    out = loaded("LD_DEBUG=files " + binary + " --dir d.zip");
    EXPECT_NE(out.find("floppothek-formats.so"), std::string::npos) << out;
    EXPECT_NE(out.find("libarchive"), std::string::npos) << out;
    EXPECT_EQ(out.find("libcairo"), std::string::npos) << out;
}

// Installed without its modules, the program still lists a plain image; an
// archive is refused, and a DAT file is unreadable, each with a reason that
// names the module.
TEST(Window, MissingModulesAreNamedWhereNeeded) {
    testkit::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(FLOPPO_BINARY, dir / "bin/floppothek");
    std::string img = (dir / "d.img").string();
    ASSERT_EQ(testkit::Shell("mformat -C -f 1440 -i " + testkit::Quote(img) + " :: >/dev/null 2>&1"), 0);
    ASSERT_EQ(testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && zip -q d.zip d.img"), 0);
    testkit::WriteFile(dir / "t.dat", "<datafile><game name=\"G\"><rom name=\"d.img\" size=\"1\" crc=\"1\"/></game></datafile>");
    auto run = [&](const std::string& arguments) {
        return testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && bin/floppothek " + arguments +
                              " >out.txt 2>err.txt");
    };
    EXPECT_EQ(run("--dir d.img"), 0) << testkit::ReadFile(dir / "err.txt");
    const struct {
        std::string arguments, module;
    } cases[] = {
        {"--dir d.zip", "the formats module floppothek-formats.so is neither beside"},
        {"identify --dat t.dat d.img", "the DAT module floppothek-dat.so is neither beside"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(run(c.arguments), 0) << c.arguments;
        std::string errors = testkit::ReadFile(dir / "err.txt");
        EXPECT_NE(errors.find(c.module), std::string::npos) << c.arguments << ": " << errors;
    }
}

// A resized window shows the largest 4:3 picture that fits, centred, at any
// size (not only whole multiples of 640x480).
TEST(Window, PictureIsTheLargestCentredFourToThreeRectangle) {
    struct Case {
        int w, h;
        RasterPlace expected;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}},     {1280, 960, {0, 0, 1280, 960}},
        {1000, 700, {33, 0, 933, 700}},   {1000, 1000, {0, 125, 1000, 750}},
        {1920, 1080, {240, 0, 1440, 1080}}, {320, 200, {27, 0, 266, 200}},
        {1, 1, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        RasterPlace p = FitRaster(c.w, c.h);
        EXPECT_EQ(p.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.w, c.expected.w) << c.w << "x" << c.h;
        EXPECT_EQ(p.h, c.expected.h) << c.w << "x" << c.h;
    }
}

}  // namespace
