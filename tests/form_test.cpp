// The diskette data form: which fields are asked for which diskette, what
// each deciding key and editor answer leaves in DiskData, the number-in-box
// proposal, the running number, the cancel, and the acknowledgement wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/loop.h"
#include "app/state.h"
#include "catalog/records.h"
#include "intake/form.h"
#include "platform/backend.h"
#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"

namespace {

using namespace std::string_literals;

// Key bytes as the keyboard gives them: an extended key is 0 and its scan code.
const std::string Enter = "\r", Esc = "\x1B", Space = " ";
// The s suffix is needed because these literals start with a NUL byte; without it the std::string
// would stop at that byte and come out empty instead of holding two bytes.
const std::string Down = "\0\x50"s, Up = "\0\x48"s, Right = "\0\x4D"s, F10 = "\0\x44"s;

// Concatenates n copies of keys; n of zero or less gives an empty string.
std::string Repeat(const std::string& keys, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += keys;
    return out;
}

// Box and number-in-box texts of one catalogue record; WriteCatalogue sets only these and a fixed
// program name.
struct Entry {
    const char* box;
    const char* number;
};

// Each test gets its own temporary data directory and the run's start-up globals, so no test sees
// another's catalogue or DiskData.
class FormTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string startDir;

    // Also called by hand at the top of each table case, so every case starts from the same
    // DiskData, an empty catalogue and MenuState 0.
    void SetUp() override {
        Options.headless = true;
        // The directory the test program started in: SetUp runs again inside
        // some tests, after the form has made the data directory current.
        static const std::string original = CurrentDir();
        startDir = original;
        // The form reads the catalogue from here, so it finds the file WriteCatalogue puts in the
        // temporary directory.
        DataPath = dir.path.string();
        CatalogFileName = DiskFileName;
        ClearViewport();
        SetTextStyle(DefaultFont, HorizDir, 1);
        // Mouse at the origin with no button held, so no click stays pending from an earlier case.
        SetMouseState(0, 0, 0);
        // The start-up values of the run.
        DiskData = DiskDataTexts{};
        DiskData.ProgramName = "noName";
        DiskData.Version = "-";
        DiskData.Remark1 = "Beschreibung";
        DiskData.Remark2 = "Beschreibung";
        DiskData.Category = "DEMO";
        DiskData.Status = "Standardsoftware";
        DiskData.DiskCountText = "1";
        // Every drive button state starts as the text "0".
        for (auto& d : DriveButtonState) d = "0";
        DiskTotal = 0;
        MenuState = 0;
        // NoKey lets a test tell whether the form stored a deciding key at all.
        LastKey = NoKey;
        // An empty catalogue file, so the number-in-box proposal starts at 1 unless a test writes
        // records.
        WriteCatalogue({});
    }

    // Called by hand after each table case too, so the next SetUp starts from the original
    // directory.
    void TearDown() override { ChangeDir(startDir); }

    // Writes one DiskRecord image per entry, back to back in the given order, each
    // sizeof(DiskRecord) bytes; order matters because the proposal follows the box's last record.
    void WriteCatalogue(const std::vector<Entry>& entries) {
        std::string bytes;
        for (const Entry& e : entries) {
            DiskRecord r;
            r.Box = e.box;
            r.NumberInBox = e.number;
            r.ProgramName = "X";
            bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        testkit::WriteFile(dir / DiskFileName, bytes);
    }

    // Queues every key the form will read (the final ones included) and runs
    // the form for diskette k; returns the text trace of the run.
    std::string RunForm(int16_t& k, const std::string& keys) {
        // The cast keeps bytes above 0x7F, such as the umlaut 0x81 and CP437 text, as their byte
        // values; the whole script is queued before the form reads anything.
        for (char c : keys) PushKey(static_cast<uint8_t>(c));
        // Started before the form so every text the form draws, with its position and colour,
        // lands in the trace.
        testkit::TraceCapture trace;
        // The form may rewrite k: after a cancel it becomes DiskTotal.
        DiskDataForm(k);
        return trace.Stop();
    }
    // For literal diskette numbers; any change the form makes to k is dropped.
    std::string RunForm(int k, const std::string& keys) {
        int16_t kk = static_cast<int16_t>(k);
        return RunForm(kk, keys);
    }
};

// The colour in which a text was last drawn at (x, y); -1 when never.
int LastColour(const std::string& trace, int x, int y, const std::string& text) {
    // Each trace line reads "x y colour text"; the last matching line wins, so this gives the
    // final colour. Example: "250 200 8 Nummer in Box      :" has prefix "250 200 ", colour 8, and
    // the rest after the colour's space must equal the text exactly, spaces included.
    int colour = -1;
    std::string prefix = std::to_string(x) + " " + std::to_string(y) + " ";
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(start, end - start);
        start = end + 1;
        // rfind at position 0 is a starts-with test, so "250 20 " does not match "250 200 ".
        if (line.rfind(prefix, 0) != 0) continue;
        size_t sp = line.find(' ', prefix.size());
        if (sp != std::string::npos && line.substr(sp + 1) == text) colour = std::stoi(line.substr(prefix.size(), sp - prefix.size()));
    }
    return colour;
}

// Where a status text starts, and where its character `at` (from 1) stands.
int StatusX(const std::string& cp437Text, int at = 1) {
    // Texts are measured in CP437 bytes, one per drawn character, at 8 pixels each. Example:
    // "Space" is character 34 of the category prompt, so it starts 33 × 8 = 264 pixels right of
    // the prompt's start.
    return CentreX(10, 630, static_cast<int>(cp437Text.size())) + (at - 1) * 8;
}

TEST_F(FormTest, FirstDisketteAsksEveryFieldTopToBottom) {
    // The box's last record is number 3, so the form should propose 4 for box 12.
    WriteCatalogue({{"12", "3"}});
    std::string keys = "12" + Enter        // box
                       + Enter              // number in box: the proposal
                       + Enter + Enter      // category and status kept
                       + Space + "tool" + Enter   // name
                       + Space + "1.0.2b" + Enter  // version
                       + Space + "3" + Enter       // number of diskettes
                       + Enter                     // first remark kept
                       + "z" + "zweite Zeile" + Enter;  // any key changes
    // Diskette 1 of a set, so every field is asked in turn.
    std::string trace = RunForm(1, keys);

    EXPECT_EQ(DiskData.Box, "12");
    EXPECT_EQ(DiskData.NumberInBox, "4");
    EXPECT_EQ(DiskData.Category, "DEMO");
    EXPECT_EQ(DiskData.Status, "Standardsoftware");
    // Typed lower case and stored upper-cased.
    EXPECT_EQ(DiskData.ProgramName, "TOOL");
    EXPECT_EQ(DiskData.Version, "1.0.2b");
    // The index text comes from k; the count from the typed 3.
    EXPECT_EQ(DiskData.DiskIndexText, "1");
    EXPECT_EQ(DiskData.DiskCountText, "3");
    EXPECT_EQ(DiskTotal, 3);
    EXPECT_EQ(DiskData.Remark1, "Beschreibung");
    EXPECT_EQ(DiskData.Remark2, "zweite Zeile");
    EXPECT_EQ(MenuState, 0) << "a completed form leaves MenuState alone";
    EXPECT_EQ(LastKey, 'z') << "the last deciding key, as typed";

    // While a field waits its label is white and its value light red; decided, both are dark grey.
    struct Shown {
        // One drawing the trace must contain: text at (x, y) in a colour; order and count are not
        // checked.
        int x, y, colour;
        const char* text;
    } shown[] = {
        {250, 180, 15, "Diskettenbox       :"}, {250, 180, 8, "Diskettenbox       :"},
        {435, 180, 8, "12"},
        {250, 200, 15, "Nummer in Box      :"}, {435, 200, 12, "4"}, {435, 200, 8, "4"},
        {435, 260, 12, "DEMO"}, {435, 260, 8, "DEMO"},
        {435, 280, 12, "Standardsoftware"},
        {435, 300, 12, "NONAME"}, {435, 300, 8, "TOOL"},
        {435, 320, 8, "Ver."}, {473, 320, 12, "-"}, {473, 320, 8, "1.0.2b"},
        {435, 340, 12, "1 / 1"}, {435, 340, 8, "1 / 3"},
        {250, 380, 15, "Bemerkungen :"}, {380, 380, 8, "TOOL  V.1.0.2b"},
        {258, 402, 12, "Beschreibung"}, {258, 402, 8, "Beschreibung"},
        {258, 422, 12, "Beschreibung"}, {258, 420, 8, "zweite Zeile"},
    };
    // 15 is white, 12 light red and 8 dark grey in these checks.
    for (const Shown& s : shown)
        EXPECT_TRUE(testkit::TraceHas(trace, s.x, s.y, s.colour, s.text))
            << s.text << " at " << s.x << "," << s.y << " colour " << s.colour;

    // The prompts, with Space and ENTER in red where the field names them.
    const std::string category = "Bitte Art des Programms eingeben Space - ändern    ENTER - Übernahme"_cp.str();
    // The _cp literals give CP437 bytes, so StatusX counts ä and Ü as one character each.
    const std::string name = "Bitte Programmtitel eingeben     Space - ändern    ENTER - übernehmen"_cp.str();
    const std::string remark = "Kurzbeschreibung des Programms      Space - ändern      ENTER - übernehmen"_cp.str();
    // Colour 4 is red and y 467 the status line. Counting from 1, Space is character 34 and ENTER
    // character 52 of the category prompt, and 37 and 57 of the remark prompt.
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX(category, 34), 467, 4, "Space"));
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX(category, 52), 467, 4, "ENTER"));
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX(name, 34), 467, 4, "Space"));
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX(remark, 37), 467, 4, "Space"));
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX(remark, 57), 467, 4, "ENTER"));
    // Checked as plain text anywhere in the trace, regardless of position or colour.
    for (const char* prompt : {"Bitte Nummer der Diskettenbox eingeben ",
                               "Bitte Nummer der Diskette in Box eingeben       ENTER - übernehmen",
                               "Bitte Programmstatus eingeben    Space - ändern    ENTER - Übernahme",
                               "Bitte Versionsnummer eingeben ", "Bitte maximalste Diskettenanzahl eingeben ",
                               "Abspeichern nicht vergessen !     Abspeichern nicht vergessen"})
        EXPECT_TRUE(testkit::TraceHasText(trace, prompt)) << prompt;
    // At the end every label is dark grey again.
    for (auto [y, label] : {std::pair{200, "Nummer in Box      :"}, std::pair{300, "Name des Programms :"},
                            std::pair{380, "Bemerkungen :"}})
        EXPECT_EQ(LastColour(trace, 250, y, label), 8) << label;
}

// Keys: box 7, Enter at number, category and status, then the four field scripts, then Enter at
// the second remark.
TEST_F(FormTest, EditorAnswersOfTheLaterFields) {
    // What each key sequence at a field leaves (the other fields kept with Enter).
    struct Case {
        const char* what;
        std::string name, version, count, remark1;
        const char* wantName;
        const char* wantVersion;
        const char* wantCount;
        // Expected DiskTotal. Keeping the count with Enter leaves it at SetUp's 0, not 1; only a
        // typed count sets it.
        int16_t wantTotal;
        const char* wantRemark1;
    } cases[] = {
        {"Enter keeps, names upper-cased", Enter, Enter, Enter, Enter, "NONAME", "-", "1", 0, "Beschreibung"},
        {"Enter at once in the name editor gives NAME", Space + Enter, Space + Enter, Space + Enter,
         Space + Enter, "NAME", "", "1", 0, ""},
        {"Esc in these editors is the text ESC; the set size is asked again", Space + Esc, Space + Esc,
         Space + Esc + "2" + Enter, Space + Esc, "ESC", "ESC", "2", 2, "ESC"},
        {"capacities cut the texts", Space + "abcdefghijklmnopqrstuvw" + Enter, Space + "12345678x" + Enter,
         Space + "12" + Enter, Space + "Ein Text" + Enter, "ABCDEFGHIJKLMNOPQRS", "1234567", "12", 12,
         "Ein Text"},
        {"umlauts stay as typed in the name", Space + "b\x81ro" + Enter, Enter, Space + "5" + Enter, Enter,
         "B\x81RO", "-", "5", 5, "Beschreibung"},
    };
    for (const Case& c : cases) {
        // The fixture's own SetUp and TearDown run once around the whole test, so each case calls
        // them itself.
        SetUp();
        RunForm(1, "7" + Enter + Enter + Enter + Enter + c.name + c.version + c.count + c.remark1 + Enter);
        EXPECT_EQ(DiskData.ProgramName, c.wantName) << c.what;
        EXPECT_EQ(DiskData.Version, c.wantVersion) << c.what;
        EXPECT_EQ(DiskData.DiskCountText, c.wantCount) << c.what;
        EXPECT_EQ(DiskTotal, c.wantTotal) << c.what;
        EXPECT_EQ(DiskData.Remark1, c.wantRemark1) << c.what;
        EXPECT_EQ(MenuState, 0) << c.what;
        TearDown();
    }
}

// Keys: box 1, six Enters (number, category, status, name, version, count), then "neu" typed
// straight into the empty first remark.
TEST_F(FormTest, EmptyRemarkIsEditedWithoutQuestion) {
    DiskData.Remark1 = "";
    DiskData.Remark2 = "bleibt";
    // No deciding key for the empty first line; Enter keeps the second.
    std::string trace =
        RunForm(1, "1" + Enter + Repeat(Enter, 6) + "neu" + Enter + Enter);
    EXPECT_EQ(DiskData.Remark1, "neu");
    EXPECT_EQ(DiskData.Remark2, "bleibt");
    // With no question asked, the remark prompt is drawn alone in colour 9, without the Space and
    // ENTER parts.
    EXPECT_TRUE(testkit::TraceHas(trace, StatusX("Kurzbeschreibung des Programms"), 467, 9,
                                  "Kurzbeschreibung des Programms"));
}

TEST_F(FormTest, NumberInBoxProposal) {
    // Box 7's records run 1, 2, 5, 3 in file order, so the last one gives 3 + 1 = 4. Likewise
    // 1234's 6 gives 7, " 41" gives 42 and "-3" gives -2.
    WriteCatalogue({{"7", "1"}, {"7", "2"}, {"8", "9"}, {"7", "5"}, {"07", "8"}, {"7", "3"},
                    {"1234", "6"}, {"a", " 41"}, {"b", "x2"}, {"c", "-3"}});
    RecordFile file;
    // OpenExisting gets only the file name, so the data directory is entered first.
    EnterDataPath();
    OpenExisting(file, DiskFileName, DiskRecordSize);
    struct Case {
        const char* box;
        int32_t proposal;
    } cases[] = {
        {"7", 4},        // the last record of the box counts, not the highest number
        {"07", 9},       // 7 and 07 are different boxes
        {"A", 1},        // case-sensitive
        {"9", 1},        // a box without records starts at 1
        {"1234", 7},
        {"12345", 1},    // five characters never match a stored box of four
        {"a", 42},       // leading blanks skipped
        {"b", 1},        // not a whole number counts as 0
        {"c", -2},
    };
    for (const Case& c : cases) EXPECT_EQ(ProposeNumberInBox(file, c.box), c.proposal) << c.box;
    // Closed before the form runs, since the form reads the catalogue on its own.
    CloseFile(file);

    // In the form: Enter takes the proposal, so does an empty editor; a typed number wins.
    struct FormCase {
        std::string keys;
        const char* want;
    } formCases[] = {
        {Enter, "4"},
        {Space + Enter, "4"},
        {Space + "12" + Enter, "12"},
        {Space + "1234567" + Enter, "123456"},
    };
    // No SetUp between these cases; the catalogue is unchanged, so the proposal for box 7 stays 4.
    // Seven Enters cover category through the second remark; "1234567" is cut to six characters.
    for (const FormCase& c : formCases) {
        RunForm(1, "7" + Enter + c.keys + Repeat(Enter, 7));
        EXPECT_EQ(DiskData.NumberInBox, c.want) << testkit::Quote(c.keys);
    }
}

// Numbers below 1000 are zero-padded to four digits; 32767 keeps all five. MakeRunningNumberText
// both returns the text and stores it in RunningNumberText.
TEST_F(FormTest, RunningNumberInFourDigits) {
    struct Case {
        int32_t number;
        const char* text;
    } cases[] = {{1, "0001"}, {7, "0007"}, {42, "0042"}, {99, "0099"}, {123, "0123"}, {1234, "1234"}, {32767, "32767"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FourDigits(c.number), c.text);
        RunningNumber = c.number;
        EXPECT_EQ(MakeRunningNumberText(), c.text);
        EXPECT_EQ(RunningNumberText, c.text);
    }
}

// With three records in the catalogue the running number is expected to be 4, and box 5's last
// number, 2, gives the proposal 3.
TEST_F(FormTest, FurtherDisketteAsksOnlyNumberAndRemarks) {
    WriteCatalogue({{"5", "1"}, {"5", "2"}, {"6", "1"}});
    DiskData.Box = "5";
    DiskData.ProgramName = "SPIEL";
    DiskData.Version = "2.1";
    DiskData.Category = "Spiele";
    DiskData.Status = "Shareware";
    DiskData.DiskCountText = "3";
    DiskTotal = 3;
    int16_t k = 2;
    // Number in box, then the two remark lines: nothing else is read.
    std::string trace = RunForm(k, Enter + Enter + Space + "Teil 2" + Enter);

    EXPECT_EQ(DiskData.Box, "5");
    EXPECT_EQ(DiskData.NumberInBox, "3");
    EXPECT_EQ(DiskData.Remark2, "Teil 2");
    EXPECT_EQ(DiskData.DiskIndexText, "2");
    EXPECT_EQ(DiskData.DiskCountText, "3");
    EXPECT_EQ(DiskTotal, 3);
    EXPECT_EQ(RunningNumber, 4);
    // A completed form leaves k as it was.
    EXPECT_EQ(k, 2);
    struct Shown {
        int x, y;
        const char* text;
    } carried[] = {{435, 160, "0004"}, {435, 180, "5"},      {435, 260, "Spiele"}, {435, 280, "Shareware"},
                   {435, 300, "SPIEL"}, {435, 320, "Ver."},  {473, 320, "2.1"},    {435, 340, "2 / 3"},
                   {380, 380, "SPIEL  V.2.1"}};
    // Carried fields appear only in dark grey, drawn as already decided.
    for (const Shown& s : carried) EXPECT_TRUE(testkit::TraceHas(trace, s.x, s.y, 8, s.text)) << s.text;
    // A white category label would mean the field was asked.
    EXPECT_FALSE(testkit::TraceHas(trace, 250, 260, 15, "Art der Software   :")) << "category is not asked";

    // The last diskette of its set: the total becomes 0.
    SetUp();
    WriteCatalogue({{"5", "1"}});
    DiskData.Box = "5";
    DiskData.DiskCountText = "3";
    DiskTotal = 3;
    RunForm(3, Enter + Enter + Enter);
    EXPECT_EQ(DiskTotal, 0);
    EXPECT_EQ(DiskData.DiskIndexText, "3");
}

// MenuState 3 with k = 2: every field but the box is asked. Keys: number, category, status, name
// "neu", version, count 4, two remarks.
TEST_F(FormTest, CorrectionOfAFurtherDisketteAsksEverythingButTheBox) {
    DiskData.Box = "5";
    DiskData.DiskCountText = "3";
    DiskTotal = 3;
    MenuState = 3;
    std::string trace = RunForm(2, Enter + Enter + Enter + Space + "neu" + Enter + Enter + Space + "4" + Enter +
                                       Enter + Enter);
    EXPECT_EQ(DiskData.Box, "5");
    EXPECT_EQ(DiskData.ProgramName, "NEU");
    EXPECT_EQ(DiskData.DiskIndexText, "2");
    EXPECT_EQ(DiskData.DiskCountText, "4");
    EXPECT_EQ(DiskTotal, 4);
    EXPECT_EQ(MenuState, 3);
    EXPECT_TRUE(testkit::TraceHas(trace, 250, 260, 15, "Art der Software   :"));
    EXPECT_TRUE(testkit::TraceHas(trace, 435, 340, 12, "2 / 3")) << "the diskette's own set is proposed";
}

// Keys: box 7, five Enters (number, category, status, name, version), Space at the set field. Per
// these cases 0, 100 and -1 are refused and asked again; " 7" with a leading blank is taken.
TEST_F(FormTest, SetSizeIsAWholeNumberUpToNinetyNine) {
    // The keys at the set field of a first diskette (after Space), and what is taken.
    struct Case {
        std::string keys;
        const char* want;
    } cases[] = {
        {"zwei" + Enter + "2" + Enter, "2"},   // "zwe" is no number: asked again
        {"0" + Enter + "100" + Enter + "99" + Enter, "99"},
        {"-1" + Enter + " 7" + Enter, "7"},
        {Enter, "1"},                          // an empty entry keeps the proposal
    };
    for (const Case& c : cases) {
        SetUp();
        RunForm(1, "7" + Enter + Repeat(Enter, 5) + Space + c.keys + Enter + Enter);
        EXPECT_EQ(DiskData.DiskCountText, c.want) << c.keys;
        EXPECT_EQ(MenuState, 0) << c.keys;
        TearDown();
    }
}

// Under MenuState 3 with k = 1 the box is still asked. Case three: 1 is below the record's index
// 2, so it is asked again and 4 taken.
TEST_F(FormTest, CorrectionProposesTheRecordsOwnSet) {
    struct Case {
        const char* index;
        const char* count;
        std::string keys;
        const char* want;
    } cases[] = {
        {"2", "2", Enter, "2 / 2"},                       // Enter keeps the record's own set
        {"2", "3", Space + Enter, "2 / 3"},               // so does an empty entry
        {"2", "3", Space + "1" + Enter + "4" + Enter, "2 / 4"},   // fewer than k: asked again
        {"1", "zwe", Enter, "1 / 1"},                     // a damaged count proposes k
    };
    for (const Case& c : cases) {
        SetUp();
        DiskData.DiskIndexText = c.index;
        DiskData.DiskCountText = c.count;
        MenuState = 3;
        RunForm(1, "7" + Enter + Repeat(Enter, 5) + c.keys + Enter + Enter);
        EXPECT_EQ(DiskData.DiskIndexText.Str() + " / " + DiskData.DiskCountText.Str(), c.want) << c.keys;
        EXPECT_EQ(MenuState, 3);
        TearDown();
    }
}

// Keys: box 1, number kept, Space opens the category list, the Downs reach its own-entry row,
// Enter picks it, then the typed text and Enters for the six fields that follow.
TEST_F(FormTest, OwnCategoryIsTypedAndUpperCased) {
    struct Case {
        std::string typed;
        const char* want;
    } cases[] = {
        {"hobby", "HOBBY"},
        {"m\x84rchen", "M\x84RCHEN"},            // plain a-z rule: the umlaut stays
        {"abcdefghijklmnopqrstu", "ABCDEFGHIJKLMNOPQRS"},  // at most 19 characters
    };
    for (const Case& c : cases) {
        SetUp();
        std::string trace =
            RunForm(1, "1" + Enter + Enter + Space + Repeat(Down, 30) + Enter + c.typed + Enter + Repeat(Enter, 6));
        EXPECT_EQ(DiskData.Category, c.want);
        EXPECT_EQ(MenuState, 0);
        EXPECT_TRUE(testkit::TraceHas(trace, 435, 260, 8, ".. eigene Eingabe")) << "the picker writes its answer";
        TearDown();
    }
}

// Category: Space and three Downs pick "Büroverwaltung"; status: Space and four Downs pick
// "Shareware".
TEST_F(FormTest, ListChoicesBecomeTheFields) {
    RunForm(1, "1" + Enter + Enter + Space + Down + Down + Down + Enter + Space + Repeat(Down, 4) + Enter +
                   Repeat(Enter, 5));
    EXPECT_EQ(DiskData.Category, "Büroverwaltung"_cp.str());
    EXPECT_EQ(DiskData.Status, "Shareware");
}

// Keys: box 3, then number, which reaches the category field. At the status field "x" decides
// change and opens the picker. Editors leave "ESC" in EditBuffer, while pickers leave the earlier
// "vorher".
TEST_F(FormTest, CancelLeavesMenuStateNine) {
    const std::string toCategory = "3" + Enter + Enter;
    struct Case {
        const char* where;
        std::string keys;
        bool editBufferEsc;
    } cases[] = {
        {"box editor", Esc, true},
        {"number editor", "3" + Enter + Space + Esc, true},
        {"category picker", toCategory + Space + Down + Esc, false},
        {"status picker", toCategory + Enter + "x" + Esc, false},
        {"own category editor", toCategory + Space + Repeat(Down, 26) + Enter + "ab" + Esc, true},
    };
    for (const Case& c : cases) {
        SetUp();
        DiskTotal = 4;
        EditBuffer = "vorher";
        int16_t k = 1;
        // The trailing Enter answers the data-lost message and becomes LastKey.
        std::string trace = RunForm(k, c.keys + Enter);
        EXPECT_EQ(MenuState, 9) << c.where;
        EXPECT_EQ(k, 4) << c.where << ": k becomes the total";
        EXPECT_EQ(LastKey, KeyEnter) << c.where << ": the acknowledgement's key";
        EXPECT_TRUE(testkit::TraceHas(trace, 25, 465, 15, "                         Ihre Daten gehen verloren !!!"))
            << c.where;
        EXPECT_EQ(GetPixel(12, 462), 4) << c.where << ": the status bar is red";
        EXPECT_EQ(EditBuffer == "ESC", c.editBufferEsc) << c.where;
        EXPECT_EQ(DiskData.Category, "DEMO") << c.where;
        TearDown();
    }
}

// Down at number opens an empty editor, so Enter takes proposal 1; Down at name then Enter gives
// "NAME". The last deciding key is Enter at the second remark.
TEST_F(FormTest, ExtendedDecidingKeyIsSwallowedWhole) {
    // Down, Right and F10 decide "change"; their scan codes (P, M, D) must
    // reach neither the name editor nor the remark editor nor the list.
    std::string keys = "1" + Enter + Down /*number: editor opens*/ + Enter + F10 /*category list*/ + Enter + Enter +
                       Down /*name*/ + Enter + Right /*version*/ + "2" + Enter + Enter + Right /*remark 1*/ + "x" +
                       Enter + Enter;
    RunForm(1, keys);
    EXPECT_EQ(DiskData.NumberInBox, "1");
    EXPECT_EQ(DiskData.Category, "Berichte / Termine") << "the list opened on row 1";
    EXPECT_EQ(DiskData.ProgramName, "NAME");
    EXPECT_EQ(DiskData.Version, "2");
    EXPECT_EQ(DiskData.Remark1, "x");
    EXPECT_EQ(LastKey, KeyEnter);
}

// Ten labels 20 pixels apart from y 160. Each value box has dark grey corners at (430, 155 + 20i)
// and (600, 173 + 20i), and white one pixel inside them.
TEST_F(FormTest, PanelLayout) {
    testkit::TraceCapture capture;
    DrawDiskDataPanel();
    std::string trace = capture.Stop();
    const char* labels[] = {"laufende Nummer   :", "Diskettenbox       :", "Nummer in Box      :",
                            "Diskettenname      :", "Format der Disk    :", "Art der Software   :",
                            "Programmstatus     :", "Name des Programms :", "Version            :",
                            "Diskettenanzahl    :"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(testkit::TraceHas(trace, 250, 160 + 20 * i, 8, labels[i])) << labels[i];
        EXPECT_EQ(GetPixel(430, 155 + 20 * i), 8);
        EXPECT_EQ(GetPixel(600, 173 + 20 * i), 8);
        EXPECT_EQ(GetPixel(431, 156 + 20 * i), 15);
        EXPECT_EQ(GetPixel(599, 172 + 20 * i), 15);
    }
    EXPECT_TRUE(testkit::TraceHas(trace, 250, 380, 8, "Bemerkungen :"));
    // Frame pixels of the remarks title and its two line boxes, plus two further points of the
    // panel.
    for (auto [x, y, c] : std::vector<std::tuple<int, int, int>>{
             {370, 375, 8}, {371, 376, 15}, {599, 392, 15}, {250, 395, 8}, {251, 396, 15}, {600, 413, 8},
             {250, 415, 8}, {251, 416, 15}, {599, 432, 15}, {600, 433, 8}, {610, 450, 7}, {232, 142, 8}})
        EXPECT_EQ(GetPixel(x, y), c) << x << "," << y;
}

// Each case fills (80,410)–(280,440) with colour 3 first. Afterwards the area to x 180 must be
// grey for every answer, and the area to 280 only after D. A lower-case d answers 'D'.
TEST_F(FormTest, EnterButtonWaitKeysAndClicks) {
    struct Case {
        const char* what;
        std::string keys;
        int clickX, clickY;  // 0: no click
        uint8_t want;
    } cases[] = {
        {"Enter", "x" + Enter, 0, 0, KeyEnter},
        {"Esc", Esc, 0, 0, KeyEsc},
        {"d upper-cased", "d", 0, 0, 'D'},
        {"a click anywhere", "x", 300, 300, KeyEnter},
        {"the window close box", "x", 25, 120, KeyEsc},
        {"the D area", "x", 250, 420, 'D'},
        {"the top close box", "x", 20, 20, KeyEsc},
    };
    for (const Case& c : cases) {
        ClearViewport();
        FillBox(80, 410, 280, 440, 3);
        for (char k : c.keys) PushKey(static_cast<uint8_t>(k));
        // A clickX of 0 means no click: the button state is 0.
        SetMouseState(c.clickX, c.clickY, c.clickX != 0 ? 1 : 0);
        uint8_t key = NoKey;
        DialogExit = 0;
        EnterButtonWait(key);
        // Released so no click carries into the next case.
        SetMouseState(0, 0, 0);
        EXPECT_EQ(key, c.want) << c.what;
        EXPECT_EQ(DialogExit, 0) << c.what;
        EXPECT_EQ(GetPixel(180, 425), 7) << c.what << ": the button's place is grey";
        EXPECT_EQ(GetPixel(250, 425), c.want == 'D' ? 7 : 3) << c.what << ": to 280 only after D";
    }
}

}  // namespace
