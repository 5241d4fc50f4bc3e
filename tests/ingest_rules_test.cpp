// The rules by which ingest names diskettes: the naming convention of the
// preservation collections, remarks from description files, set gathering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/ingest_rules.h"
#include "catalog/naming.h"

using catalog::DiskIdentity;
using catalog::IdentityFromName;

TEST(ImageNaming, NamesAsTheCollectionsWriteThem) {
    struct Case {
        const char* name;
        bool withExtension;
        const char* program;
        const char* version;
        int k, n;
        const char* remark1;
        const char* remark2;
    };
    const Case cases[] = {
        {"Title v1.2 (1993)(Maker)(Disk 1 of 3).img", true, "TITLE", "1.2", 1, 3, "(1993)(Maker)", ""},
        {"Title v1.2 (1993)(Maker)(Disk 1 of 3)", false, "TITLE", "1.2", 1, 3, "(1993)(Maker)", ""},
        {"Lemmings v1.01 (1991)(Psygnosis)(Disk 2 of 2)[cr Skid Row][a].st", true, "LEMMINGS", "1.01", 2, 2,
         "(1991)(Psygnosis)", "[cr Skid Row][a]"},
        {"Word Master (1988)(Soft Co)[!].zip", true, "WORD MASTER", "", 1, 1, "(1988)(Soft Co)", "[!]"},
        {"über Spiel v2 (1990)(Firma).ima", true, "üBER SPIEL", "2", 1, 1, "(1990)(Firma)", ""},
        // Outside the convention: the stem is the title.
        {"mydisk.img", true, "MYDISK", "", 1, 1, "", ""},
        {"backup_2.dsk", true, "BACKUP_2", "", 1, 1, "", ""},
        // A digit-only "extension" belongs to the name; so does one too long.
        {"Tool v1.2", true, "TOOL", "1.2", 1, 1, "", ""},
        {"archive.image", true, "ARCHIVE.IMAGE", "", 1, 1, "", ""},
        // Not a version: the v starts a word; no disk part without "of M".
        {"Tales of vengeance (Disk 2).img", true, "TALES OF VENGEANCE", "", 1, 1, "(Disk 2)", ""},
        // Disk N above M, or 0, is no disk part.
        {"Game (Disk 4 of 3).img", true, "GAME", "", 1, 1, "(Disk 4 of 3)", ""},
        // Unclosed bracket and loose text are kept, not lost.
        {"Game (1990)(Maker) extra [cr.img", true, "GAME", "", 1, 1, "(1990)(Maker)", "extra [cr"},
        // A name that is all brackets keeps its stem as the title.
        {"(Disk 1 of 2).img", true, "(DISK 1 OF 2)", "", 1, 2, "", ""},
        {"", false, "", "", 1, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskIdentity id = IdentityFromName(c.name, c.withExtension);
        EXPECT_EQ(id.program, c.program);
        EXPECT_EQ(id.version, c.version);
        EXPECT_EQ(id.diskIndex, c.k);
        EXPECT_EQ(id.diskCount, c.n);
        EXPECT_EQ(id.remark1, c.remark1);
        EXPECT_EQ(id.remark2, c.remark2);
    }
}

TEST(ImageNaming, DisksOfOneSetShareTheirKeyAndOtherDumpsDoNot) {
    DiskIdentity a = IdentityFromName("Game v1 (1990)(Maker)(Disk 1 of 2).img", true);
    DiskIdentity b = IdentityFromName("Game v1 (1990)(Maker)(Disk 2 of 2).st", true);
    DiskIdentity alt = IdentityFromName("Game v1 (1990)(Maker)(Disk 2 of 2)[a].img", true);
    DiskIdentity other = IdentityFromName("Game v2 (1990)(Maker)(Disk 2 of 2).img", true);
    EXPECT_TRUE(a.namedSet);
    EXPECT_EQ(a.setKey, b.setKey);
    EXPECT_NE(a.setKey, alt.setKey);
    EXPECT_NE(a.setKey, other.setKey);
    EXPECT_FALSE(IdentityFromName("Game v1 (1990)(Maker).img", true).namedSet);
}

TEST(DescriptionRemarks, FirstTwoLinesCleaned) {
    using catalog::RemarksFromDescription;
    auto r = RemarksFromDescription("FILE_ID.DIZ", "\r\n  \t\r\n  SUPER TOOL v2.0 \x01\r\n\tBest tool\r\nthird\r\n");
    EXPECT_EQ(r.first, "SUPER TOOL v2.0");
    EXPECT_EQ(r.second, "Best tool");
    // The end-of-file mark ends the text; a single line leaves the second empty.
    r = RemarksFromDescription("DESC.SDI", "Only line\n\x1A" "garbage after the end\n");
    EXPECT_EQ(r.first, "Only line");
    EXPECT_EQ(r.second, "");
    // DESCRIPT.ION: the described file's name (plain or quoted) is left out.
    r = RemarksFromDescription("DESCRIPT.ION", "GAME.EXE The game itself\n\"read me.txt\" How to play\n");
    EXPECT_EQ(r.first, "The game itself");
    EXPECT_EQ(r.second, "How to play");
    r = RemarksFromDescription("FILE_ID.DIZ", "");
    EXPECT_EQ(r.first, "");
}

namespace {

std::vector<std::string> Feed(catalog::SetGatherer<std::string>& g, const std::vector<std::string>& names,
                              std::vector<std::string>& order) {
    for (const std::string& name : names) {
        for (std::string& s : g.Add(name, IdentityFromName(name, true))) order.push_back(s);
    }
    return order;
}

}  // namespace

TEST(SetGathering, SetsComeWholeInDiskOrderOthersAtOnce) {
    catalog::SetGatherer<std::string> g;
    std::vector<std::string> order;
    Feed(g,
         {"B (Disk 3 of 3).img", "Plain.img", "B (Disk 1 of 3).img", "C (Disk 2 of 2).img", "B (Disk 2 of 3).img",
          "After.img"},
         order);
    EXPECT_EQ(g.Waiting(), 1u);   // C's first disk never came
    for (std::string& s : g.Finish()) order.push_back(s);
    const std::vector<std::string> expected = {"Plain.img", "B (Disk 1 of 3).img", "B (Disk 2 of 3).img",
                                               "B (Disk 3 of 3).img", "After.img", "C (Disk 2 of 2).img"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(g.Waiting(), 0u);
}

TEST(SetGathering, IncompleteSetsLeaveInFirstSeenOrderAndDuplicatesStayTogether) {
    catalog::SetGatherer<std::string> g;
    std::vector<std::string> order;
    Feed(g, {"Z (Disk 2 of 3).img", "A (Disk 2 of 2).img", "Z (Disk 1 of 3).img", "Z (Disk 1 of 3).st"}, order);
    EXPECT_TRUE(order.empty());
    for (std::string& s : g.Finish()) order.push_back(s);
    const std::vector<std::string> expected = {"Z (Disk 1 of 3).img", "Z (Disk 1 of 3).st", "Z (Disk 2 of 3).img",
                                               "A (Disk 2 of 2).img"};
    EXPECT_EQ(order, expected);
}

TEST(SetGathering, TheLongestWaitingSetGoesOutWhenTooManyWait) {
    catalog::SetGatherer<std::string> g(3);
    std::vector<std::string> order;
    Feed(g, {"A (Disk 1 of 2).img", "B (Disk 1 of 3).img", "B (Disk 2 of 3).img"}, order);
    EXPECT_TRUE(order.empty());
    // A fourth waiting diskette: A, waiting longest, goes out incomplete.
    Feed(g, {"C (Disk 1 of 2).img"}, order);
    EXPECT_EQ(order, std::vector<std::string>{"A (Disk 1 of 2).img"});
    EXPECT_EQ(g.Waiting(), 3u);
    // B completes as usual; C still waits.
    Feed(g, {"B (Disk 3 of 3).img"}, order);
    const std::vector<std::string> expected = {"A (Disk 1 of 2).img", "B (Disk 1 of 3).img", "B (Disk 2 of 3).img",
                                               "B (Disk 3 of 3).img"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(g.Waiting(), 1u);
}
