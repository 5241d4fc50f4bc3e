// DAT files: reading, matching by SHA-1, else by CRC32 and size.
#include <gtest/gtest.h>

#include <string>

#include "catalog/dat.h"
#include "testkit.h"

namespace {

const char* const Dat1 = R"xml(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "x.dtd">
<datafile>
  <header><name>Test collection</name></header>
  <game name="Alpha v1.0 (1991)(Maker)(Disk 1 of 2)">
    <description>Alpha v1.0 (1991)(Maker)(Disk 1 of 2)</description>
    <rom name="Alpha v1.0 (1991)(Maker)(Disk 1 of 2).img" size="1474560" crc="0A1B2C3D"
         md5="00000000000000000000000000000000" sha1="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"/>
  </game>
  <game name="CRC only">
    <rom name="crc.img" size="737280" crc="deadbeef"/>
  </game>
  <game name="Broken"><rom name="nothing usable" size="x" crc="zz" sha1="short"/></game>
  <machine name="Beta"><description>Beta</description><rom name="b.st" size="10" crc="1" sha1="bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"/></machine>
</datafile>)xml";

const char* const Dat2 = R"xml(<datafile>
  <game name="Same CRC, other DAT"><rom name="x.img" size="737280" crc="DEADBEEF"/></game>
  <game name="Alpha again"><rom name="a.img" size="1" crc="1" sha1="aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"/></game>
</datafile>)xml";

}  // namespace

TEST(Dat, MatchesBySha1ElseByCrcAndSize) {
    catalog::DatIndex dat;
    ASSERT_FALSE(dat.LoadFromMemory(Dat1, strlen(Dat1), "one.dat"));
    ASSERT_FALSE(dat.LoadFromMemory(Dat2, strlen(Dat2), "two.dat"));
    EXPECT_EQ(dat.RomCount(), 5u);   // the rom without usable sums is left out

    // SHA-1 in any case; the first DAT's entry wins over a later duplicate.
    auto m = dat.Match("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->game, "Alpha v1.0 (1991)(Maker)(Disk 1 of 2)");
    EXPECT_EQ(m->datFile, "one.dat");
    EXPECT_TRUE(m->bySha1);

    // A SHA-1 match wins over a CRC match of another rom.
    m = dat.Match("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 0xDEADBEEF, 737280);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->game, "Beta");

    // No SHA-1 hit: CRC32 and size together, hex in either case.
    m = dat.Match("cccccccccccccccccccccccccccccccccccccccc", 0xDEADBEEF, 737280);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->game, "CRC only");
    EXPECT_FALSE(m->bySha1);
    EXPECT_TRUE(dat.NeedsCrc(737280));
    EXPECT_FALSE(dat.NeedsCrc(737281));
    // The right CRC with another size, or no CRC at all, is no match.
    EXPECT_FALSE(dat.Match("", 0xDEADBEEF, 737281));
    EXPECT_FALSE(dat.Match("", std::nullopt, 737280));
    EXPECT_FALSE(dat.Match("", 0x0A1B2C3D, 1474561));
    EXPECT_TRUE(dat.Match("", 0x0A1B2C3D, 1474560));
}

TEST(Dat, BadFilesSayWhyAndAddNothing) {
    catalog::DatIndex dat;
    const std::string notXml = "catalogue ( name \"x\" )";
    auto err = dat.LoadFromMemory(notXml.data(), notXml.size(), "text.dat");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("text.dat: not a DAT file"), std::string::npos) << *err;
    const std::string otherXml = "<html><game name='x'><rom size='1' crc='1'/></game></html>";
    err = dat.LoadFromMemory(otherXml.data(), otherXml.size(), "page.xml");
    ASSERT_TRUE(err);
    err = dat.Load("/nonexistent/file.dat");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("cannot be read"), std::string::npos);
    EXPECT_TRUE(dat.Empty());

    testkit::TempDir dir;
    testkit::WriteFile(dir / "ok.dat", Dat2);
    EXPECT_FALSE(dat.Load((dir / "ok.dat").string()));
    EXPECT_EQ(dat.RomCount(), 2u);
}
