/*
 * Builds a small folder tree with symbolic links in a temp folder and checks how a drive object
 * turns DOS paths into host paths below it. The fixture makes the tree afresh before each test and
 * removes it afterwards. Each test gives the drive a letter and a folder, calls resolve, and
 * expects either the canonical host path or nullopt for a path that must be refused.
 */
#include "board/services/dos_drive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A temp folder holding the drive's folder "drive" and, beside it, "outside".
class DosDriveTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and
        // base_ can be set only after the call.
        std::string tmpl = (fs::temp_directory_path() / "dos_drive_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        root_ = base_ / "drive";
        // The name is split because a hex escape takes in every hex digit after it: unsplit, the
        // "be" of "ber" would join \x9c.
        fs::create_directories(root_ / "Music" /
                               "\xc3\x9c"
                               "ber");  // "Über"
        fs::create_directories(root_ / "dup");
        fs::create_directories(root_ / long_folder());
        fs::create_directories(base_ / "outside");
        touch(root_ / "DIRS.DB");
        touch(root_ / "Music" / "Song.mp3");
        touch(root_ / "Music" /
              "\xc3\x9c"
              "ber" /
              "lied.mp3");
        // These names differ only in case, so the fixture needs a case-sensitive file system to
        // hold them side by side.
        touch(root_ / "dup" / "abc");
        touch(root_ / "dup" / "Abc");
        touch(root_ / "dup" / "ABC");
        touch(root_ / long_folder() / std::string(58, 'f'));
        touch(root_ / long_folder() / std::string(59, 'f'));
        touch(base_ / "outside" / "secret");
        // A relative target is resolved from the folder holding the link: "../outside" leaves the
        // drive, while inlink and self stay within it.
        fs::create_directory_symlink("Music", root_ / "inlink");
        fs::create_directory_symlink(".", root_ / "self");
        fs::create_directory_symlink("../outside", root_ / "outlink");
        fs::create_symlink(base_ / "outside" / "secret", root_ / "outfile");
        fs::create_symlink("nowhere", root_ / "dangling");
    }

    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    static std::string long_folder() { return std::string(200, 'L'); }

    fs::path base_;
    fs::path root_;
};

TEST_F(DosDriveTest, PathsResolveInsideTheFolderOrAreRefused) {
    // One backslash, 200 letters, another backslash and 58 letters make 260 bytes, the longest
    // path accepted. The drive prefix counts too: "B:" before the same path makes 262 and is
    // refused.
    const std::string long_ok = "\\" + long_folder() + "\\" + std::string(58, 'F');   // 260 bytes
    const std::string long_bad = "\\" + long_folder() + "\\" + std::string(59, 'F');  // 261 bytes
    ASSERT_EQ(long_ok.size(), 260u);

    // An empty host means the drive's folder itself. In "dup" an exact match wins, and "aBC",
    // which matches none exactly, must give "ABC", the first of the three in byte order. The case
    // with a NUL passes its length, 9, since otherwise the string would end before the NUL and
    // name a valid file.
    const struct {
        std::string dos;
        std::optional<std::string> host;  // below the drive's folder; nullopt = refused
    } cases[] = {
        {"B:\\DIRS.DB", "DIRS.DB"},
        {"b:\\dirs.db", "DIRS.DB"},
        {"B:DIRS.DB", "DIRS.DB"},
        {"\\DIRS.DB", "DIRS.DB"},
        {"DIRS.DB", "DIRS.DB"},
        {"/dirs.DB", "DIRS.DB"},
        {"B:/MUSIC/song.MP3", "Music/Song.mp3"},
        {"B:\\Music/Song.mp3", "Music/Song.mp3"},
        {"music\\SONG.mp3", "Music/Song.mp3"},
        {"B:", ""},
        {"B:\\", ""},
        {"/", ""},
        {"B:\\Music\\", "Music"},
        {"B:\\Music/", "Music"},
        {"", std::nullopt},
        {"C:\\DIRS.DB", std::nullopt},
        {"c:\\DIRS.DB", std::nullopt},
        {"1:\\DIRS.DB", std::nullopt},
        {":\\DIRS.DB", std::nullopt},
        {"B:\\DIRS.DB\\", std::nullopt},
        {"B:\\DIRS.DB\\x", std::nullopt},
        {"B:\\Music\\\\Song.mp3", std::nullopt},
        {"B:\\\\Music", std::nullopt},
        {"B:\\\\", std::nullopt},
        {"B:\\Music\\\\", std::nullopt},
        {"B:\\Music\\..\\DIRS.DB", std::nullopt},
        {"\\..\\..\\etc\\passwd", std::nullopt},
        {"..", std::nullopt},
        {".\\DIRS.DB", std::nullopt},
        {"\\Music\\.", std::nullopt},
        {"\\outlink\\secret", std::nullopt},
        {"\\OUTLINK\\", std::nullopt},
        {"\\outfile", std::nullopt},
        {"\\dangling", std::nullopt},
        {"\\inlink\\song.mp3", "Music/Song.mp3"},
        {"\\self\\self\\DIRS.DB", "DIRS.DB"},
        {"\\Music\\\xc3\x9c"
         "ber\\lied.mp3",
         "Music/\xc3\x9c"
         "ber/lied.mp3"},
        {"\\MUSIC\\\xc3\x9c"
         "BER\\LIED.MP3",
         "Music/\xc3\x9c"
         "ber/lied.mp3"},
        {"\\Music\\\xc3\xbc"
         "ber\\lied.mp3",
         std::nullopt},  // "über": only ASCII folds
        {"\\Music\\Uber\\lied.mp3", std::nullopt},
        {"\\dup\\abc", "dup/abc"},
        {"\\dup\\Abc", "dup/Abc"},
        {"\\dup\\ABC", "dup/ABC"},
        {"\\dup\\aBC", "dup/ABC"},
        {"\\nothere.mp3", std::nullopt},
        {"\\Music\\nothere", std::nullopt},
        {"\\Music\\Song.mp", std::nullopt},
        {"\\DIRS\x01.DB", std::nullopt},
        {"\\DIRS.DB\x1f", std::nullopt},
        {std::string("\\DIRS.DB\0", 9), std::nullopt},
        {long_ok, long_folder() + "/" + std::string(58, 'f')},
        {long_bad, std::nullopt},
        {"B:" + long_ok, std::nullopt},
    };

    const board::DosDrive drive('B', root_);
    const fs::path real_root = fs::canonical(root_);
    for (const auto& c : cases) {
        SCOPED_TRACE("DOS path \"" + c.dos + "\"");
        const auto got = drive.resolve(c.dos);
        if (!c.host) {
            // The streamed *got is evaluated only when the expectation fails, which is when a
            // value exists.
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            ASSERT_TRUE(got.has_value());
            // Canonical form on both sides makes a path through a link compare equal to the real
            // file, as with inlink and Music.
            EXPECT_EQ(*got, fs::canonical(real_root / *c.host));
        }
    }
}

TEST_F(DosDriveTest, RootIsCanonicalAndLetterMatchesEitherCase) {
    fs::create_directory_symlink(root_, base_ / "alias");
    // The link, the "." and the "Music/.." must all fold away, leaving the real folder as the
    // root.
    const board::DosDrive drive('c', base_ / "alias" / "." / "Music" / "..");
    EXPECT_EQ(drive.root(), fs::canonical(root_));
    EXPECT_EQ(drive.letter(), 'c');
    EXPECT_EQ(drive.resolve("C:\\dirs.db"), fs::canonical(root_ / "DIRS.DB"));
    EXPECT_EQ(drive.resolve("c:\\dirs.db"), fs::canonical(root_ / "DIRS.DB"));
    EXPECT_EQ(drive.resolve("B:\\dirs.db"), std::nullopt);
}

TEST_F(DosDriveTest, MissingFolderFindsNothing) {
    const board::DosDrive drive('C', base_ / "missing" / "music");
    // canonical would throw on a folder that does not exist; weakly_canonical resolves the part
    // that does and keeps the rest.
    EXPECT_EQ(drive.root(), fs::weakly_canonical(base_ / "missing" / "music"));
    EXPECT_EQ(drive.resolve("C:\\"), std::nullopt);
    EXPECT_EQ(drive.resolve("C:\\x.mp3"), std::nullopt);
}

TEST_F(DosDriveTest, LinkBackOutOfAnotherFolderIsRefused) {
    // Seen from a drive on "outside", the folder "drive" is the outside.
    fs::create_directory_symlink("../drive", base_ / "outside" / "back");
    // The link's target exists and holds DIRS.DB, so the refusal below comes from where it lies,
    // not from a missing file.
    const board::DosDrive drive('C', base_ / "outside");
    EXPECT_EQ(drive.resolve("C:\\SECRET"), fs::canonical(base_ / "outside" / "secret"));
    EXPECT_EQ(drive.resolve("C:\\back\\DIRS.DB"), std::nullopt);
}

}  // namespace
