// A close request from the window manager (close button, Alt+F4; the script's
// "close") never ends the program at once: it leaves the screen it is in
// through that screen's own way out and questions and arrives at the quit
// confirmation, and a staged diskette stays staged.
#include <gtest/gtest.h>

#include <string>

#include "diskimage.h"
#include "testkit.h"

namespace {

using testkit::RunScript;
using testkit::TempDir;
using testkit::TraceHasText;

std::string Keys(int enters) {
    std::string s;
    for (int i = 0; i < enters; ++i) s += "key Enter\n";
    return s;
}

const char* const QuitTitle = "Programm-Ende";

TEST(Close, LeadsThroughEachScreenToTheQuitConfirmation) {
    struct Case {
        const char* where;
        std::string script;       // ends right after the close request and the answers
        const char* question;     // a question of the screen on the way ("" = none)
        int exitCode;
        bool staged;              // archdsk.tmp holds the diskette at the end
    } cases[] = {
        // At the title nothing is open: the program ends.
        {"title", "close\n", "", 0, false},
        // At the main screen: the quit confirmation; Z stays, and a later Esc asks again.
        {"main screen, stay", "key Enter\nclose\nkey z\nkey Esc\nkey Enter\n", QuitTitle, 0, false},
        // The intake's drive choice: its own close question, then the quit confirmation.
        {"drive choice", "key Enter\nkey e\nclose\nkey s\nkey Enter\n", "Schließen ", 0, false},
        // Staying at the intake's close question drops the request: the intake waits on.
        {"drive choice, stay", "key Enter\nkey e\nclose\nkey z\nkey Esc\nkey s\nkey Enter\n", "Zurück...", 98, false},
        // In the middle of the data form: the form's loss message, then the quit confirmation.
        {"data form", "key Enter\nkey e\nkey a\ntype 12\nkey Enter\nkey Enter\nclose\nkey Enter\nkey Enter\n",
         "                         Ihre Daten gehen verloren !!!", 0, false},
        // At the save question after the form: the staged diskette stays staged.
        {"save question", "key Enter\nkey e\nkey a\ntype 12\n" + Keys(10) + "close\nkey Enter\n", QuitTitle, 0,
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        diskimage::Format(dir, 1440, "a.img");
        diskimage::AddFile(dir, dir / "a.img", "::README.TXT");
        auto r = RunScript(dir.path, c.script, "--drive-a a.img");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.where << "\n" << r.errors;
        if (*c.question != '\0') {
            EXPECT_TRUE(TraceHasText(r.trace, c.question)) << c.where;
        }
        if (c.exitCode == 0 && std::string(c.where) != "title") {
            EXPECT_TRUE(TraceHasText(r.trace, QuitTitle)) << c.where;
        }
        EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), "") << c.where;
        EXPECT_EQ(!testkit::ReadFile(dir / "archdsk.tmp").empty(), c.staged) << c.where;
    }
}

}  // namespace
