// Writes under a file-size limit (ulimit -f): the write fails with EFBIG and
// the program's own error paths run; the limit's signal never ends the run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "diskimage.h"
#include "print_catalogue.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Quote;
using testkit::ReadFile;
using testkit::TempDir;

constexpr rlim_t Limit = 1 << 20;

// Runs the program headless in dir with the file-size limit set; the exit
// code, or 128 + the signal that ended it.
testkit::RunResult RunLimited(const fs::path& dir, const std::string& script, const std::string& options) {
    testkit::WriteFile(dir / "script.txt", script);
    std::string cmd = "cd " + Quote(dir.string()) + " && exec " + Quote(FLOPPO_BINARY) +
                      " --headless --script script.txt --trace-text trace.txt " + options +
                      " >stdout.txt 2>stderr.txt";
    testkit::RunResult r;
    pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.trace = ReadFile(dir / "trace.txt");
    r.errors = ReadFile(dir / "stderr.txt");
    return r;
}

TEST(FileSizeLimit, CommitThatCrossesTheLimitSavesNothing) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 720, "disk.img");
    diskimage::AddFile(dir, img, "::ONE.TXT");
    diskimage::AddFile(dir, img, "::TWO.TXT");
    // The catalogue one record short of the limit: the diskette record cannot follow.
    const std::string catalogue((Limit / 222) * 222, '\0');
    testkit::WriteFile(dir / "ARCHDSK.DAT", catalogue);
    const std::string script =
        testkit::KeptForm("3") +
        "key s\n"                                                    // fails: the dialog stays
        "key Esc\nkey Esc\nkey s\nkey Esc\nkey Enter\n";
    auto r = RunLimited(dir.path, script, "--drive-a disk.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.trace.find("Fehler 101: Schreibfehler - nichts gespeichert"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "ARCHDSK.DAT"), catalogue);
    EXPECT_FALSE(fs::exists(dir / "inh.dat"));
}

TEST(FileSizeLimit, PrintoutToAFullFileIsAPrinterError) {
    TempDir dir;
    printtest::WriteCatalogue(dir.path, {{"7", "1", "Textomat"}});
    testkit::WriteFile(dir / "out.prn", std::string(Limit, 'x'));
    const std::string script = printtest::OpenPrinting + "type 2\nkey Enter\ntype 7\nkey Enter\nkey Esc\nkey w\n" +
                               "key Enter\n" + printtest::Quit;
    auto r = RunLimited(dir.path, script, "--printer file:out.prn");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(testkit::TraceHasText(r.trace,
                                      " ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter"));
}

}  // namespace
