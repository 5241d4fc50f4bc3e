// The printer port's targets, called in-process: where a job's bytes go,
// what status each target reports, and how a failing target shows.
#include <gtest/gtest.h>
#include <linux/lp.h>

#include <string>

#include "dos/dos.h"
#include "dos/printer.h"
#include "testkit.h"

namespace {

using testkit::ReadFile;
using testkit::TempDir;

int Job(const std::string& bytes) {
    int error = PrinterWrite(bytes.data(), bytes.size());
    int closing = PrinterEndJob();
    return error != 0 ? error : closing;
}

TEST(PrinterPort, FileTargetAppendsEveryJob) {
    TempDir dir;
    std::string path = (dir / "out.prn").string();
    PrinterOpen("file:" + path);
    EXPECT_EQ(PrinterStatus(), 0x90);
    EXPECT_EQ(Job(std::string("\x1B@one\r\n", 7)), 0);
    EXPECT_EQ(Job("two\f"), 0);
    EXPECT_EQ(ReadFile(path), std::string("\x1B@one\r\ntwo\f", 11));
    // A job that writes nothing leaves no file behind.
    PrinterOpen("file:" + (dir / "never.prn").string());
    EXPECT_EQ(PrinterEndJob(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.prn"));
}

// The working directory follows the data directory; a relative target stays
// in the directory the program was started in.
TEST(PrinterPort, RelativePathsStayInTheStartDirectory) {
    TempDir start;
    TempDir moved;
    const std::filesystem::path before = std::filesystem::current_path();
    testkit::WriteFile(start / "device", "");
    for (const char* target : {"file:out.prn", "dev:device"}) {
        std::filesystem::current_path(start.path);
        PrinterOpen(target);
        std::filesystem::current_path(moved.path);
        EXPECT_EQ(PrinterStatus(), 0x90) << target;
        EXPECT_EQ(Job("job"), 0) << target;
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(ReadFile(start / "out.prn"), "job");
    EXPECT_EQ(ReadFile(start / "device"), "job");
    EXPECT_TRUE(std::filesystem::is_empty(moved.path));
}

TEST(PrinterPort, CommandGetsTheJobOnItsInput) {
    TempDir dir;
    std::string path = (dir / "piped.prn").string();
    // Blanks separate the arguments; no shell is involved.
    PrinterOpen("cmd:dd  of=" + path + " status=none");
    EXPECT_EQ(PrinterStatus(), 0x90);
    std::string bytes("\x1B\x0F\xC4\xC4 all 256 values:", 20);
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    EXPECT_EQ(Job(bytes), 0);
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST(PrinterPort, FailingTargetsReportAnErrorAndNeverStopTheProgram) {
    TempDir dir;
    const std::string big(1 << 20, 'x');  // more than a pipe holds
    const struct {
        std::string target;
        std::string bytes;
    } cases[] = {
        {"cmd:false", "x"},                          // the command ends with an error
        {"cmd:true", big},                           // the command ends without reading: no SIGPIPE
        {"cmd:/no/such/program here", "x"},          // the command cannot start
        {"file:" + (dir / "no/such/dir/out.prn").string(), "x"},
        {"dev:" + (dir / "missing-device").string(), "x"},
    };
    for (const auto& c : cases) {
        PrinterOpen(c.target);
        EXPECT_NE(Job(c.bytes), 0) << c.target;
    }
}

// Commands that would hold the program: each job fails, and within the
// time-out (shortened here) rather than never.
TEST(PrinterPort, CommandsThatStallOrLeaveInputUnreadFail) {
    SetPrinterGiveUp(nullptr);   // only the time-out ends these
    SetPrinterCommandTimeout(300);
    const std::string big(100 * 1024, 'x');  // more than a pipe holds
    const struct {
        const char* target;
        std::string bytes;
    } cases[] = {
        {"cmd:sleep 1000", big},            // takes no input: the write waits in vain
        {"cmd:sleep infinity", "x"},        // reads nothing and never ends
        {"cmd:true", "job"},                // ends at once, the job unread on its pipe
        {"cmd:head -c 5", "\x1B@label\r\n"},   // ends after five bytes
    };
    for (const auto& c : cases) {
        PrinterOpen(c.target);
        EXPECT_NE(Job(c.bytes), 0) << c.target;
    }
    // A command that reads everything and ends well is a good job.
    PrinterOpen("cmd:cat");
    EXPECT_EQ(Job(big), 0);
    SetPrinterCommandTimeout(10000);
}

TEST(PrinterPort, GiveUpCheckEndsAWaitingCommandAtOnce) {
    static int asked = 0;
    asked = 0;
    SetPrinterGiveUp([] { return ++asked >= 2; });
    PrinterOpen("cmd:sleep infinity");
    EXPECT_NE(Job("x"), 0);
    EXPECT_EQ(asked, 2);
    SetPrinterGiveUp(nullptr);
}

TEST(PrinterPort, DeviceStatus) {
    TempDir dir;
    PrinterOpen("dev:/dev/null");  // a writable device that is no printer
    EXPECT_EQ(PrinterStatus(), 0x90);
    EXPECT_EQ(Job("x"), 0);
    PrinterOpen("dev:" + (dir / "missing").string());
    EXPECT_EQ(PrinterStatus(), 0x08);
}

TEST(PrinterPort, LpDriverStatusBecomesTheBiosByte) {
    const struct {
        int lp;
        bool usb;
        uint8_t bios;
    } cases[] = {
        {LP_PBUSY | LP_PACK | LP_PSELECD | LP_PERRORP, false, 0x90},   // idle and on line
        {LP_PBUSY | LP_PSELECD | LP_PERRORP, false, 0xD0},             // acknowledging
        {LP_PACK | LP_PSELECD | LP_PERRORP, false, 0x10},              // busy
        {LP_PBUSY | LP_PACK | LP_POUTPA | LP_PSELECD | LP_PERRORP, false, 0xB0},  // no paper
        {LP_PBUSY | LP_PACK | LP_PERRORP, false, 0x80},                // off line
        {LP_PBUSY | LP_PACK | LP_PSELECD, false, 0x98},                // error
        {LP_PSELECD | LP_PERRORP, true, 0x90},
        {LP_POUTPA | LP_PSELECD | LP_PERRORP, true, 0xB0},
        {LP_PSELECD, true, 0x98},
        {LP_PERRORP, true, 0x80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LpStatusToBios(c.lp, c.usb), c.bios) << std::hex << c.lp << (c.usb ? " usb" : "");
}

}  // namespace

namespace {

std::string handedDir;
std::string handedJob;
int handedJobs = 0;

int TakeJob(const std::string& dir, const std::string& job) {
    handedDir = dir;
    handedJob = job;
    ++handedJobs;
    return job == "fail" ? DosError::WriteFault : 0;
}

}  // namespace

// A pdf: target holds each job and hands it whole to the printing layer's
// handler at the job's end.
TEST(PrinterPort, HeldTargetHandsEveryFinishedJobToItsHandler) {
    SetPrinterJobHandler(nullptr);
    PrinterOpen("pdf:out");
    EXPECT_EQ(PrinterStatus(), 0x90);
    EXPECT_EQ(Job("x"), DosError::WriteFault);  // nobody to take the job
    SetPrinterJobHandler(TakeJob);
    handedJobs = 0;
    EXPECT_EQ(PrinterWrite("\x1B@one", 5), 0);
    EXPECT_EQ(handedJobs, 0);
    EXPECT_EQ(Job("\r\n"), 0);
    EXPECT_EQ(handedJobs, 1);
    EXPECT_EQ(handedJob, "\x1B@one\r\n");
    EXPECT_EQ(handedDir, (std::filesystem::current_path() / "out").string());
    EXPECT_EQ(PrinterEndJob(), 0);  // a job that wrote nothing goes nowhere
    EXPECT_EQ(handedJobs, 1);
    EXPECT_EQ(Job("fail"), DosError::WriteFault);
    SetPrinterJobHandler(nullptr);
}
