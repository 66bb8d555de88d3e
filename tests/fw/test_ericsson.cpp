// The accessory menu against the phone model: the pages it sends, what the user's
// choices do to the player, and the lines it must take calmly.
#include "ericsson/ericsson.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/peers/phone.h"
#include "clib/rtxapi.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const std::string kRegister = "AT*EAM=\"Tavo 846\"";

class Menu : public testing::Test {
protected:
    testlib::Rig rig;

    board::Phone& phone() { return *rig.b().find<board::Phone>(); }
    const board::PhoneScreen& screen() { return phone().screen(); }

    // The library, the menu's start-up and the registration after the phone's first line.
    void start(const testlib::Tables& t, int track = 0) {
        testlib::write_tables(rig.b().options().drive_b, t);
        ASSERT_TRUE(fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, static_cast<std::int16_t>(track)));
        fw::InitEricsson();
        serve();
        ASSERT_EQ(phone().accepted().size(), 2u) << "support asked, then the entry registered";
        EXPECT_EQ(phone().accepted()[0], "AT*EAM=?");
        EXPECT_EQ(phone().accepted()[1], kRegister);
        EXPECT_EQ(screen().entry, "Tavo 846");
    }

    // The play loop's passes for a while: long enough for a whole page and its answer.
    void serve(int ms = 400) {
        for (int t = 0; t < ms; t += 5) {
            fw::DoEricsson();
            fw::RTX_Sleep_Time(5);
        }
    }

    void open() {
        ASSERT_TRUE(phone().open());
        serve();
    }
    void pick(long n) {
        ASSERT_TRUE(phone().select(n)) << "item " << n << " of " << screen().items.size();
        serve();
    }
    void line(const std::string& l) {
        phone().send_line(l);
        serve();
    }
    std::size_t commands() { return phone().accepted().size() + phone().refused().size(); }
    std::string last_command() { return phone().accepted().empty() ? "" : phone().accepted().back(); }

    void TearDown() override {
        for (const auto& r : phone().refused()) ADD_FAILURE() << "the phone refused " << r.command << ": " << r.why;
    }
};

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    char b[64];
    for (int i = from; i <= to; ++i) {
        std::snprintf(b, sizeof b, "%s%02d", prefix.c_str(), i);
        out.push_back(b);
    }
    return out;
}

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- pages ------------------------------------------------------------------------

struct Paging {
    const char* name;
    testlib::Tables (*tables)();
    int track;                // the player's current track
    std::vector<long> picks;  // after opening the entry; 0 is back
    std::string title;
    long state, selected;
    std::vector<std::string> items;
};

void PrintTo(const Paging& c, std::ostream* os) { *os << c.name; }

// Root with one folder A: 25 tracks of its own (files 0..24) and subfolders X, Y, Z.
testlib::Tables deep() { return testlib::tree({{"", 0}, {"A", 25}, {"A/X", 1}, {"A/Y", 1}, {"A/Z", 1}}); }

// Root with 12 folders D01..D12 (one track each, behind the root's own 9).
testlib::Tables wide() {
    std::vector<std::pair<std::string, int>> l{{"", 9}};
    for (const auto& d : numbered("D", 1, 12)) l.emplace_back(d, 1);
    return testlib::tree(l);
}

testlib::Tables flat5() { return testlib::tree({{"", 5}}); }

// Five levels: t01 A\t01 A\B\t01 A\B\C\t01, then the deepest folder's D 01 and D 02
// (files 4 and 5).
testlib::Tables five() { return testlib::tree({{"", 1}, {"A", 1}, {"A/B", 1}, {"A/B/C", 1}, {"A/B/C/D", 2}}); }

// The same with a deepest folder that claims subfolders of its own (a corrupt table).
testlib::Tables five_with_a_corrupt_deepest() {
    auto t = five();
    t.dirs[4].first_child = 1;
    t.dirs[4].child_count = 2;
    return t;
}

const std::vector<std::string> kTop = {"(Alle abspielen)", "(Zum aktuellen Titel)"};
const std::vector<std::string> kMore = {"(mehr...)"};
const std::vector<std::string> kFolder = {"(Ordner abspielen)"};

class MenuPages : public Menu, public testing::WithParamInterface<Paging> {};

TEST_P(MenuPages, ShowTheListingPageByPage) {
    const auto& c = GetParam();
    start(c.tables(), c.track);
    open();
    for (const long n : c.picks) pick(n);
    const auto& s = screen();
    ASSERT_TRUE(s.submenu);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.selected, c.selected);
    EXPECT_THAT(s.items, ElementsAreArray(c.items));
    EXPECT_EQ(fw::DirCount + fw::FileCount + fw::AddCount, static_cast<int>(c.items.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Listing, MenuPages,
    testing::Values(
        Paging{"RootPage", deep, 0, {}, "root", 8, 2, cat({kTop, {"+A"}})},
        Paging{"DeepFolderPage0",
               deep,
               0,
               {3},
               "A",
               2,
               2,
               cat({kFolder, {"+X", "+Y", "+Z"}, numbered("A ", 1, 7), kMore})},
        Paging{"DeepFolderPage1", deep, 0, {3, 12}, "A", 2, 2, cat({kMore, numbered("A ", 8, 17), kMore})},
        Paging{"DeepFolderPage2", deep, 0, {3, 12, 12}, "A", 2, 2, cat({kMore, numbered("A ", 18, 25)})},
        Paging{"LeadingMoreGoesBackAPageToItsLastEntry",
               deep,
               0,
               {3, 12, 12, 1},
               "A",
               2,
               11,
               cat({kMore, numbered("A ", 8, 17), kMore})},
        Paging{"WideRootPage0", wide, 0, {}, "root", 8, 2, cat({kTop, numbered("+D", 1, 10), kMore})},
        Paging{"WideRootPage1",
               wide,
               0,
               {13},
               "root",
               8,
               2,
               cat({kMore, {"+D11", "+D12"}, numbered("root ", 1, 8), kMore})},
        Paging{"BackToRootPage0SelectsItsTenthEntry",
               wide,
               0,
               {13, 1},
               "root",
               8,
               12,
               cat({kTop, numbered("+D", 1, 10), kMore})},
        Paging{"BackFromASubfolderSelectsIt",
               deep,
               0,
               {3, 3, 0},
               "A",
               2,
               3,
               cat({kFolder, {"+X", "+Y", "+Z"}, numbered("A ", 1, 7), kMore})},
        Paging{"AFolderOnPage1OpensAtItsFirstPage", wide, 0, {13, 2}, "D11", 2, 2, cat({kFolder, {"D11 01"}})},
        Paging{"BackFromAFolderOnPage1SelectsItThere",
               wide,
               0,
               {13, 3, 0},
               "root",
               8,
               3,
               cat({kMore, {"+D11", "+D12"}, numbered("root ", 1, 8), kMore})},
        Paging{"APreSelectionHoldsForOnePage",
               deep,
               0,
               {3, 3, 0, 12},
               "A",
               2,
               2,
               cat({kMore, numbered("A ", 8, 17), kMore})},
        Paging{"BackToTheTopSelectsTheFolder", deep, 0, {3, 0}, "root", 8, 3, cat({kTop, {"+A"}})},
        // File 20 is entry 23 of A's listing (after X, Y, Z): page 2, item 5.
        Paging{"ToTheCurrentTrackOnALaterPage", deep, 20, {2}, "A", 2, 5, cat({kMore, numbered("A ", 18, 25)})},
        Paging{"ToTheCurrentTrackOnTheFirstPage", flat5, 2, {2}, "root", 8, 5, cat({kTop, numbered("root ", 1, 5)})},
        // File 16 is entry 19 of A's listing: the last of page 1.
        Paging{"ToTheCurrentTrackAsTheLastEntryOfAPage",
               deep,
               16,
               {2},
               "A",
               2,
               11,
               cat({kMore, numbered("A ", 8, 17), kMore})},
        Paging{"ToTheCurrentTrackAtTheDeepestLevel", five, 5, {2}, "D", 2, 3, cat({kFolder, {"D 01", "D 02"}})},
        Paging{"DownToTheDeepestLevel", five, 0, {3, 2, 2, 2}, "D", 2, 2, cat({kFolder, {"D 01", "D 02"}})},
        Paging{"TheDeepestLevelListsNoSubfolders",
               five_with_a_corrupt_deepest,
               0,
               {3, 2, 2, 2},
               "D",
               2,
               2,
               cat({kFolder, {"D 01", "D 02"}})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Menu, BackAtTheTopSendsTheRegistration) {
    start(deep());
    open();
    const std::size_t before = commands();
    pick(0);
    EXPECT_EQ(fw::MenuLevel, 0);
    ASSERT_EQ(commands(), before + 1);
    EXPECT_EQ(last_command(), kRegister);
    EXPECT_FALSE(screen().submenu);
    line("*EAMI: 0");  // back once more: there is no level above the top
    EXPECT_EQ(fw::MenuLevel, 0);
    EXPECT_EQ(last_command(), kRegister);
    open();
    EXPECT_EQ(screen().title, "root");
}

TEST_F(Menu, TitleIsCutTo15AndAnEmptyNameIsAuswahl) {
    auto t = testlib::tree({{"", 0}, {"A", 1}, {"B", 1}, {"C", 1}});
    t.dirs[1].name = "Zwanzig Zeichen lang";
    t.dirs[2].name = "";
    t.dirs[3].name = "\xE2\x82\xAC\xE2\x82\xAC";  // nothing of it survives the conversion
    start(t);
    open();
    EXPECT_THAT(screen().items, ElementsAre(kTop[0], kTop[1], "+Zwanzig Zeichen lang", "+", "+"));
    pick(3);
    EXPECT_EQ(screen().title, "Zwanzig Zeichen");
    EXPECT_THAT(last_command(), testing::StartsWith("AT*EASM=\"Zwanzig Zeichen\",2,2,2,"));
    pick(0);
    pick(4);
    EXPECT_EQ(screen().title, "Auswahl");
    pick(0);
    pick(5);
    EXPECT_EQ(screen().title, "Auswahl");
}

// Ten folders of 49-character names share what is left of the 250 characters equally,
// less the trailing "(mehr...)" when an eleventh follows; a single one is sent in full.
class MenuLongNames : public Menu, public testing::WithParamInterface<int> {};

TEST_P(MenuLongNames, ShareTheLineEqually) {
    const int folders = GetParam();
    std::vector<std::pair<std::string, int>> l{{"", 0}};
    for (int i = 0; i < folders; ++i) l.emplace_back("F" + std::to_string(i), 1);
    l.emplace_back("F0/only", 1);
    auto t = testlib::tree(l);
    const std::string tail(47, 'n');
    for (int i = 1; i <= folders; ++i) t.dirs[static_cast<std::size_t>(i)].name = "N" + std::to_string(i - 1) + tail;
    t.dirs[static_cast<std::size_t>(folders) + 1].name = "S" + std::string(48, 's');
    start(t);
    open();
    const bool more = folders > 10;
    const std::string cmd = last_command();
    EXPECT_LE(cmd.size(), 250u);
    const std::string head =
        std::string("AT*EASM=\"root\",8,2,") + (more ? "13" : "12") + ",\"(Alle abspielen)\",\"(Zum aktuellen Titel)\"";
    ASSERT_THAT(cmd, testing::StartsWith(head));
    const std::size_t share = (250 - head.size() - (more ? 12 : 0)) / 10;
    ASSERT_EQ(screen().items.size(), more ? 13u : 12u);
    for (std::size_t i = 2; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(screen().items[i], "+" + t.dirs[i - 1].name.substr(0, share - 4));
    }
    if (more) {
        EXPECT_EQ(screen().items.back(), kMore[0]);
    }
    EXPECT_GT(cmd.size(), 250u - 10) << "the shares use the line";
    pick(3);  // F0: "(Ordner abspielen)" and the one folder
    const std::string& only = t.dirs[static_cast<std::size_t>(folders) + 1].name;
    EXPECT_THAT(screen().items, ElementsAre(kFolder[0], "+" + only, "F0 01"));
}

INSTANTIATE_TEST_SUITE_P(Shares, MenuLongNames, testing::Values(10, 11),
                         [](const auto& p) { return std::to_string(p.param) + "Folders"; });

TEST_F(Menu, AnEmptyFolderShowsOnlyItsFixedItem) {
    start(testlib::tree({{"", 0}, {"E", 0}, {"F", 1}}));
    open();
    pick(3);
    EXPECT_EQ(screen().title, "E");
    EXPECT_THAT(screen().items, ElementsAre(kFolder[0]));
    pick(0);
    EXPECT_THAT(screen().items, ElementsAre(kTop[0], kTop[1], "+E", "+F"));
}

// --- what a choice does to the player ---------------------------------------------------

TEST_F(Menu, ATrackChosenBecomesTheCurrentTrack) {
    start(deep());
    open();
    pick(3);
    pick(5);  // "(Ordner abspielen)", X, Y, Z, then A 01
    EXPECT_EQ(fw::tblFiles.Index, 0);
    pick(12);
    pick(4);  // page 1: "(mehr...)", A 08, A 09, A 10
    EXPECT_EQ(fw::tblFiles.Index, 9);
    EXPECT_EQ(fw::recFile->Name, std::string("A 10"));
    EXPECT_EQ(screen().selected, 2) << "the page is sent again with its usual pre-selection";
    EXPECT_EQ(fw::MenuLevel, 2);
    EXPECT_EQ(fw::CurrentBlock, 1);
}

TEST_F(Menu, PlayFolderStartsItsFirstTrackAndSetsTheLevel) {
    start(deep());
    open();
    pick(3);
    pick(3);  // Y: its one track is file 26
    pick(1);
    EXPECT_EQ(fw::tblFiles.Index, 26);
    EXPECT_EQ(fw::pc_Level, 3);
    pick(0);
    pick(0);
    pick(1);  // "(Alle abspielen)": the root is on the player's path, the track stays
    EXPECT_EQ(fw::tblFiles.Index, 26);
    EXPECT_EQ(fw::pc_Level, 1);
}

// A folder the player's slot still names from an earlier track, while the current track
// lies elsewhere: the folder is started, not only taken as the play range.
TEST_F(Menu, PlayFolderOffThePlayersPathStartsIt) {
    start(deep(), 26);                   // Y's track: slot 2 holds Y
    ASSERT_TRUE(fw::pc_ToFileIndex(0));  // back to A's first track: slot 2 still holds Y
    ASSERT_EQ(fw::tblDirs[2].Index, 3);
    open();
    pick(3);
    pick(3);
    pick(1);
    EXPECT_EQ(fw::tblFiles.Index, 26);
    EXPECT_EQ(fw::pc_Level, 3);
}

// --- lines the menu must take calmly --------------------------------------------------------

TEST_F(Menu, TheFirstLineOnlyRegisters) {
    testlib::write_tables(rig.b().options().drive_b, deep());
    ASSERT_TRUE(fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0));
    fw::InitEricsson();
    phone().send_line("*EAAI");  // before the phone's answer to the question
    serve();
    EXPECT_EQ(fw::MenuLevel, 0);
    ASSERT_GE(phone().accepted().size(), 2u);
    EXPECT_EQ(phone().accepted()[1], kRegister);
    EXPECT_FALSE(screen().submenu);
    EXPECT_TRUE(fw::PhoneConnected);
}

TEST_F(Menu, SilenceOf60000TicksRegistersAgainAndTheNextLineOnlyReconnects) {
    start(deep());
    const std::size_t before = commands();
    std::uint32_t t0 = 0;
    fw::RTX_Get_System_Ticks(&t0);
    serve(59000);
    EXPECT_EQ(commands(), before) << "not yet";
    int waited = 0;
    while (commands() == before && waited < 2000) {
        serve(5);
        waited += 5;
    }
    ASSERT_EQ(commands(), before + 1) << "registered again within 2 s";
    std::uint32_t t1 = 0;
    fw::RTX_Get_System_Ticks(&t1);
    EXPECT_NEAR(static_cast<double>(t1 - t0), 60000.0 - 400, 400.0) << "60,000 ticks after the last line";
    EXPECT_EQ(last_command(), kRegister);
    EXPECT_FALSE(fw::PhoneConnected);
    // The phone's "OK" marks it connected; only then is a line taken for what it says.
    serve(200);
    EXPECT_TRUE(fw::PhoneConnected);
    EXPECT_EQ(commands(), before + 2) << "the OK to the registration only registers again";
    open();
    EXPECT_TRUE(screen().submenu);
}

// The tick count wraps after 2^32 ms (some 49.7 days); the silence is still the time
// since the last line: one registration 60,000 ticks after it, neither none nor one a pass.
TEST_F(Menu, SilenceAcrossTheTickWrapRegistersAgainOnce) {
    start(deep());
    // 30 s before the wrap: the long silence registers, and the phone's answer reconnects.
    rig.b().machine().advance_to(static_cast<board::Clock>((4294967296.0 - 30000) * rig.b().machine().hz() / 1000));
    serve();
    ASSERT_TRUE(fw::PhoneConnected);
    const std::size_t before = commands();
    serve(59000);
    EXPECT_EQ(commands(), before) << "not yet";
    serve(2000);
    EXPECT_EQ(commands(), before + 2) << "registered, and again at the phone's answer";
    EXPECT_EQ(last_command(), kRegister);
    EXPECT_TRUE(fw::PhoneConnected);
}

// The phone is lost after more than 60,000 ticks: at exactly 60,000 since its last line
// not yet, one tick later it is.
TEST_F(Menu, SilenceIsMoreThan60000Ticks) {
    start(deep());
    std::uint32_t now = 0, after = 1;
    // A pass within the tick at which the last line lies 60,000 ticks back.
    ASSERT_TRUE(testlib::wait_until([&] { return after == now; }, 5,
                                    [&] {
                                        fw::RTX_Get_System_Ticks(&now);
                                        fw::LastAliveTicks = now - 60000;
                                        fw::DoEricsson();
                                        fw::RTX_Get_System_Ticks(&after);
                                    }));
    EXPECT_TRUE(fw::PhoneConnected) << "not yet";
    EXPECT_EQ(fw::LastAliveTicks, now - 60000);
    fw::RTX_Sleep_Time(1);
    fw::DoEricsson();
    EXPECT_FALSE(fw::PhoneConnected);
    EXPECT_GT(fw::LastAliveTicks, now) << "registered again";
}

// Every line from the phone starts the silence again, not only the registration.
TEST_F(Menu, EachLineStartsTheSilenceAgain) {
    start(deep());
    serve(30000);
    open();
    const std::size_t before = commands();
    serve(45000);  // 45 s after the line, 75 s after the start
    EXPECT_EQ(commands(), before);
    EXPECT_TRUE(fw::PhoneConnected);
}

// After the silence the phone may have lost the submenu: the line that reconnects leaves
// none shown, so a choice that follows is taken for no page at all.
TEST_F(Menu, AReconnectionForgetsTheSubmenu) {
    start(wide());
    open();
    pick(13);  // page 1 of the root
    const auto track = fw::tblFiles.Index;
    serve(61000);  // the registration after the silence, and the phone's OK to it
    EXPECT_TRUE(fw::PhoneConnected);
    EXPECT_EQ(fw::MenuLevel, 0);
    const std::size_t before = commands();
    line("*EAMI: 3");
    ASSERT_EQ(commands(), before + 1);
    EXPECT_EQ(last_command(), kRegister);
    EXPECT_EQ(fw::tblFiles.Index, track);
    open();
    EXPECT_EQ(screen().title, "root");
    EXPECT_EQ(fw::CurrentBlock, 0);
}

TEST_F(Menu, ResultsAndEchoesArePrintedNotAnswered) {
    start(deep());
    const std::size_t before = commands();
    for (const char* l : {"OK", "ERROR", "ERROR: 4", "AT*EASM=\"x\""}) line(l);
    EXPECT_EQ(commands(), before);
    const std::string out = rig.console();
    for (const char* l :
         {"\nFOSSIL: \"OK\"\n", "\nFOSSIL: \"ERROR\"\n", "\nFOSSIL: \"ERROR: 4\"\n", "\nFOSSIL: \"AT*EASM=\"x\"\"\n"})
        EXPECT_THAT(out, HasSubstr(l));
    // Lower case is no echo of the player's own commands: the page (here the
    // registration) goes out again.
    line("at");
    EXPECT_THAT(rig.console(), HasSubstr("\nFOSSIL: \"at\"\n"));
    ASSERT_EQ(commands(), before + 1);
    EXPECT_EQ(last_command(), kRegister);
    line("A1");  // nor is an A without its T
    ASSERT_EQ(commands(), before + 2);
    EXPECT_EQ(last_command(), kRegister);
}

TEST_F(Menu, AnyOtherLineIsPrintedAndTheCurrentPageSentAgain) {
    start(deep());
    open();
    pick(3);
    const std::string page = last_command();
    line("RING");
    EXPECT_THAT(rig.console(), HasSubstr("\nFOSSIL: \"RING\"\n"));
    EXPECT_EQ(last_command(), page);
}

struct BadItem {
    const char* name;
    std::string line;
    const char* message;
};

void PrintTo(const BadItem& c, std::ostream* os) { *os << c.name; }

class MenuBadItems : public Menu, public testing::WithParamInterface<BadItem> {};

// Nothing is sent and nothing changes: the phone still shows the page it was sent.
TEST_P(MenuBadItems, PrintAMessageAndSendNothing) {
    start(deep());
    open();
    pick(3);  // A, page 0: 12 items
    const std::size_t before = commands();
    const auto level = fw::MenuLevel, block = fw::CurrentBlock;
    const auto track = fw::tblFiles.Index;
    line(GetParam().line);
    EXPECT_EQ(commands(), before);
    EXPECT_THAT(rig.console(), HasSubstr(GetParam().message));
    EXPECT_EQ(fw::MenuLevel, level);
    EXPECT_EQ(fw::CurrentBlock, block);
    EXPECT_EQ(fw::tblFiles.Index, track);
    pick(2);
    EXPECT_EQ(screen().title, "X") << "the next choice is taken as usual";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MenuBadItems,
    testing::Values(BadItem{"Fourteen", "*EAMI: 14", "\nERICSSON: Unexpected ItemIndex = 14 received!\n"},
                    BadItem{"BeyondThePage", "*EAMI: 13", "\nERICSSON: Unexpected ItemIndex = 13 received!\n"},
                    BadItem{"Negative", "*EAMI: -3", "\nERICSSON: Unexpected ItemIndex = -3 received!\n"},
                    BadItem{"WrapsTo16BitsNegative", "*EAMI: 65535",
                            "\nERICSSON: Unexpected ItemIndex = -1 received!\n"},
                    BadItem{"NoNumber", "*EAMI: ", "\nERICSSON: No ItemIndex received!\n"},
                    BadItem{"NoColon", "*EAMI", "\nERICSSON: No ItemIndex received!\n"},
                    BadItem{"NotANumber", "*EAMI: x7", "\nERICSSON: No ItemIndex received!\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Menu, ASelectionWhileNoSubmenuIsShownOnlyRegisters) {
    start(deep());
    const std::size_t before = commands();
    const auto track = fw::tblFiles.Index;
    for (const char* l : {"*EAMI: 1", "*EAMI: 3", "*EAMI: 12"}) line(l);
    EXPECT_EQ(commands(), before + 3);
    for (std::size_t i = before; i < phone().accepted().size(); ++i) EXPECT_EQ(phone().accepted()[i], kRegister);
    EXPECT_EQ(fw::MenuLevel, 0);
    EXPECT_EQ(fw::tblFiles.Index, track);
    EXPECT_THAT(rig.console(), HasSubstr("\nERICSSON: ItemIndex = 3 received while no submenu is shown!\n"));
}

// A corrupt child count puts the current track before its folder's first entry: the
// menu shows the first page, and a page far into 16 bits (it wrapped round into an
// endless loop of entries written past the command's buffer) is never reached.
TEST_F(Menu, ACorruptChildCountShowsTheFirstPage) {
    auto t = testlib::tree({{"", 2}});
    t.dirs[0].first_child = 1;
    t.dirs[0].child_count = -32766;
    start(t);
    open();
    pick(2);  // "(Zum aktuellen Titel)"
    EXPECT_EQ(fw::CurrentBlock, 0);
    EXPECT_THAT(screen().items, ElementsAreArray(kTop)) << "the count leaves no entry on the page";
    pick(1);  // on the first page: the whole library
    EXPECT_EQ(fw::CurrentBlock, 0);
    EXPECT_LE(last_command().size(), 250u);
}

// A current track whose record names no level of the library (a corrupt table) has no
// page to go to: "(Zum aktuellen Titel)" leaves the page as it is.
class MenuTrackOfNoLevel : public Menu, public testing::WithParamInterface<std::int16_t> {};

TEST_P(MenuTrackOfNoLevel, LeavesThePageAsItIs) {
    auto t = flat5();
    t.files[2].level = GetParam();
    start(t, 2);
    open();
    pick(2);
    EXPECT_EQ(fw::MenuLevel, 1);
    EXPECT_EQ(fw::CurrentBlock, 0);
    ASSERT_TRUE(screen().submenu);
    EXPECT_EQ(screen().title, "root");
    EXPECT_THAT(screen().items, ElementsAreArray(cat({kTop, numbered("root ", 1, 5)})));
}

INSTANTIATE_TEST_SUITE_P(Corrupt, MenuTrackOfNoLevel, testing::Values(0, -1, 6), [](const auto& p) {
    return "Level" + std::string(p.param < 0 ? "Minus" : "") + std::to_string(p.param < 0 ? -p.param : p.param);
});

TEST_F(Menu, GarbageLongRunsAndBinaryBytesLeaveTheNextLineWhole) {
    start(deep());
    phone().send_raw(std::string("\xFF\x1B[2J\x80\x81garbage\x07\x00tail\r\n", 21));
    serve();
    phone().send_raw(std::string(1000, 'z'));  // no end
    serve(800);
    open();  // "\r\n*EAAI\r\n": its CR ends the run, which is dropped
    ASSERT_TRUE(screen().submenu);
    EXPECT_EQ(screen().title, "root");
    const std::string out = rig.console();
    EXPECT_THAT(out, HasSubstr("\nFOSSIL: \"\xFF?[2J\x80\x81garbage?\"\n")) << "control bytes never reach the terminal";
    EXPECT_THAT(out, HasSubstr("FOSSIL: line of more than 254 characters dropped"));
    pick(3);
    EXPECT_EQ(screen().title, "A");
}

}  // namespace
