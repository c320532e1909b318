/*
 * Checks the path helpers, mostly with tables whose rows pair an input with the exact text
 * expected back. Some helpers return a new string, while others change the string passed in or
 * fill output parameters, so those tests build fresh strings for each row. Many rows hold
 * multi-byte UTF-8 text, because indices and length limits count characters, not bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZqPath.h"

namespace {

std::string str(const ZqString& s) {
    return std::string(s.text(), s.length());
}

}  // namespace

TEST(ZqPath, setTrailingSeparatorAddsOrRemovesExactlyOne) {
    struct Case {
        const char* path;
        bool add;
        const char* expected;
    };
    // Only one separator is ever removed, so "a//" becomes "a/". The root "/" keeps its separator
    // even when removal is asked for, since without it the path would be empty.
    const Case cases[] = {
        {"/", true, "/"},     {"/", false, "/"},    {"", true, "/"},
        {"", false, ""},      {"/a", true, "/a/"},  {"/a/", true, "/a/"},
        {"/a/", false, "/a"}, {"a//", false, "a/"}, {"/a", false, "/a"},
    };
    for (const Case& c : cases) {
        ZqString path(c.path);
        ZqPath::setTrailingSeparator(path, c.add);
        EXPECT_EQ(str(path), c.expected) << c.path << " add " << c.add;
    }
    EXPECT_TRUE(ZqPath::isRoot("/"));
    EXPECT_FALSE(ZqPath::isRoot("//"));
    EXPECT_FALSE(ZqPath::isRoot(ZqString()));
}

TEST(ZqPath, joinsFolderAndComponent) {
    struct Case {
        const char* folder;
        const char* component;
        const char* expected;
    };
    // Separators at both ends of the component are dropped before joining, so "/a/" and "/b/" give
    // "/a/b". An empty folder adds no separator, which turns "/b" into the relative "b", and an
    // empty component leaves the folder as it was.
    const Case cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "/b/", "/a/b"}, {"", "/b", "b"},         {"/", "b", "/b"},
        {"", "", ""},        {"/", "", "/"},         {"/a", "b/c", "/a/b/c"}, {"a", "", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(ZqPath::join(c.folder, c.component)), c.expected)
            << c.folder << " + " << c.component;
    }
}

TEST(ZqPath, fileNameAndParentFolder) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* parent;           // without separator
        const char* parentWithSlash;  // with separator
        const char* name;             // the name that parentFolder hands back
    };
    // A trailing separator doesn't hide the last component: "/a/b/" splits into "/a" and "b". A
    // bare name has an empty parent even when a separator is requested, so "b" doesn't turn into a
    // path under the root. The root is its own parent and has an empty name.
    const Case cases[] = {
        {"/a/b.txt", "b.txt", "/a", "/a/", "b.txt"},
        {"/a/b/", "b", "/a", "/a/", "b"},
        {"/a/b/c", "c", "/a/b", "/a/b/", "c"},
        {"b", "b", "", "", "b"},
        {"a/", "a", "", "", "a"},
        {"/a", "a", "/", "/", "a"},
        {"/", "", "/", "/", ""},
        {"", "", "", "", ""},
        {"/\xC3\xA9/\xC3\xBC.txt", "\xC3\xBC.txt", "/\xC3\xA9", "/\xC3\xA9/", "\xC3\xBC.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(ZqPath::fileName(c.path)), c.fileName) << c.path;
        // Starting with old text proves that the name is overwritten even when the result is
        // empty, as for "/".
        ZqString name("stale");
        EXPECT_EQ(str(ZqPath::parentFolder(c.path, false, &name)), c.parent) << c.path;
        EXPECT_EQ(str(name), c.name) << c.path;
        EXPECT_EQ(str(ZqPath::parentFolder(c.path, true, nullptr)), c.parentWithSlash) << c.path;
    }
    EXPECT_EQ(str(ZqPath::replaceFileName("/a/b.txt", "c.txt")), "/a/c.txt");
    EXPECT_EQ(str(ZqPath::replaceFileName("b.txt", "c.txt")), "c.txt");
    // Only the file name of the first path survives, and the new folder's trailing separator is
    // not doubled.
    EXPECT_EQ(str(ZqPath::changeFolder("/a/b.txt", "/x/y/")), "/x/y/b.txt");
}

TEST(ZqPath, splitExtensionHonoursTheMaximumLengthInCharacters) {
    struct Case {
        const char* path;
        uint32_t maximum;
        const char* base;
        const char* extension;
    };
    // The folder is dropped, so a dot in "/dir.d/name" yields no extension. The last dot decides,
    // and an extension longer than the maximum leaves the name whole: ".profile" has 7 characters
    // after the dot against a limit of 6, while ".prefs" has 5 and splits into an empty base. A
    // dot with nothing after it stays in the base.
    const Case cases[] = {
        {"/p/tone.qorzqp", 6, "tone", "qorzqp"},
        {"a.b.c", 6, "a.b", "c"},
        {"x.", 6, "x.", ""},
        {".prefs", 6, "", "prefs"},
        {".profile", 6, ".profile", ""},
        {"archive.tar.gz", 3, "archive.tar", "gz"},
        {"photo.jpeg", 3, "photo.jpeg", ""},
        {"\xC3\xBC.txt", 3, "\xC3\xBC", "txt"},
        {"a.\xC3\xA9\xC3\xA9\xC3\xA9", 3, "a", "\xC3\xA9\xC3\xA9\xC3\xA9"},  // 3 chars, 6 bytes
        {"/dir.d/name", 6, "name", ""},
        {"", 6, "", ""},
    };
    for (const Case& c : cases) {
        ZqString base("stale");
        ZqString extension("stale");
        ZqPath::splitExtension(c.path, base, extension, c.maximum);
        EXPECT_EQ(str(base), c.base) << c.path;
        EXPECT_EQ(str(extension), c.extension) << c.path;
    }
}

TEST(ZqPath, searchesCountInCharacters) {
    // 0xFFFFFFFF means searching back from the end. Any other start at or past the length, such as
    // 5 here, finds nothing.
    EXPECT_EQ(ZqPath::reverseFind("a.b.c", '.', 0xFFFFFFFF), 3);
    EXPECT_EQ(ZqPath::reverseFind("a.b.c", '.', 2), 1);
    EXPECT_EQ(ZqPath::reverseFind("a.b.c", '.', 0), -1);
    EXPECT_EQ(ZqPath::reverseFind("a.b.c", '.', 5), -1);
    EXPECT_EQ(ZqPath::reverseFind("", '.', 0xFFFFFFFF), -1);
    // The dot is at byte 4 but character 2, as each character before it takes two bytes.
    EXPECT_EQ(ZqPath::reverseFind("\xC3\xA9\xC3\xA9.x", '.', 0xFFFFFFFF), 2);
    EXPECT_EQ(ZqPath::reverseFind("a\xC3\xA9", 0xE9, 0xFFFFFFFF), 1);

    // A start of -1 searches from the beginning. The result counts from the start of the text, not
    // from where the search began, so starting at 2 still answers 3.
    EXPECT_EQ(ZqPath::findFirstOf("\xC3\xA9:b/c", "/:", -1), 1);
    EXPECT_EQ(ZqPath::findFirstOf("\xC3\xA9:b/c", "/:", 2), 3);
    EXPECT_EQ(ZqPath::findFirstOf("abc", "\xC3\xA9", 0), -1);
    EXPECT_EQ(ZqPath::findFirstOf("abc", "c", 3), -1);
    EXPECT_EQ(ZqPath::findFirstOf("abc", "", 0), -1);
    EXPECT_EQ(ZqPath::findFirstOf("", "a", 0), -1);
}

TEST(ZqPath, namesAreCheckedAndCleaned) {
    EXPECT_TRUE(ZqPath::isPlainName("name"));
    EXPECT_FALSE(ZqPath::isPlainName("a.b"));
    EXPECT_FALSE(ZqPath::isPlainName(""));
    EXPECT_TRUE(ZqPath::isValidFileName("a.b/c"));
    EXPECT_FALSE(ZqPath::isValidFileName("a:b"));
    EXPECT_FALSE(ZqPath::isValidFileName(""));

    struct Case {
        const char* name;
        uint32_t replacement;
        bool allowSeparator;
        bool allowDot;
        const char* expected;
        bool changed;
    };
    // A replacement of 0 deletes the character, which turns ":a:" into "a". A replacement may take
    // more bytes than the character it replaces: 0x2022 needs three where ":" took one, so the
    // rest of the text must move.
    const Case cases[] = {
        {"a:b/c.d", '_', false, true, "a_b_c.d", true},
        {"a:b/c.d", '_', true, false, "a_b/c_d", true},
        {":a:", 0, false, false, "a", true},
        {"abc", '_', false, false, "abc", false},
        {"", '_', false, false, "", false},
        {"\xC3\xA9:\xC3\xBC", 0x2022, false, true, "\xC3\xA9\xE2\x80\xA2\xC3\xBC", true},
        {"a/b", 0xE9, false, true,
         "a\xC3\xA9"
         "b",
         true},
    };
    for (const Case& c : cases) {
        ZqString name(c.name);
        EXPECT_EQ(
            ZqPath::replaceInvalidCharacters(name, c.replacement, c.allowSeparator, c.allowDot),
            c.changed)
            << c.name;
        EXPECT_EQ(str(name), c.expected) << c.name;
    }
}

TEST(ZqPath, setCharAtReencodesAndMovesTheRest) {
    struct Case {
        const char* text;
        uint32_t index;
        uint32_t codePoint;
        const char* expected;
    };
    // The index counts characters. Index 3 in "abc" is past the last one and changes nothing,
    // while code point 0 ends the text at the index. Some literals are split because a following
    // "c" would otherwise be read as another digit of the hex escape.
    const Case cases[] = {
        {"abc", 1, 0xE9,
         "a\xC3\xA9"
         "c"},
        {"a\xC3\xA9"
         "c",
         1, 'x', "axc"},
        {"abc", 2, 0x1F600, "ab\xF0\x9F\x98\x80"},
        {"abc", 3, 'x', "abc"},
        {"abc", 1, 0, "a"},
    };
    for (const Case& c : cases) {
        ZqString text(c.text);
        ZqPath::setCharAt(text, c.index, c.codePoint);
        EXPECT_EQ(str(text), c.expected) << c.text;
        // Compares the count with that of a newly built string, so a count not adjusted after
        // re-encoding would show up here.
        EXPECT_EQ(text.charCount(), ZqString(c.expected).charCount());
    }
}

TEST(ZqPath, setSuffixAddsOrRemovesIt) {
    struct Case {
        const char* path;
        const char* suffix;
        bool present;
        bool ignoreCase;
        const char* expected;
    };
    // Case decides whether a suffix counts as present: ".JSON" gets a second ".json" when case
    // matters and stays untouched when it is ignored. Removal with case ignored also cuts the
    // differently cased form.
    const Case cases[] = {
        {"/a/file", ".json", true, false, "/a/file.json"},
        {"/a/file.json", ".json", true, false, "/a/file.json"},
        {"/a/file.JSON", ".json", true, false, "/a/file.JSON.json"},
        {"/a/file.JSON", ".json", true, true, "/a/file.JSON"},
        {"/a/file.JSON", ".json", false, true, "/a/file"},
        {"/a/file.json", ".json", false, false, "/a/file"},
        {"/a/file", ".json", false, false, "/a/file"},
        {"n", "/", true, false, "n/"},
        {"", "/", true, false, "/"},
    };
    for (const Case& c : cases) {
        ZqString path(c.path);
        ZqPath::setSuffix(path, c.suffix, c.present, c.ignoreCase);
        EXPECT_EQ(str(path), c.expected) << c.path << " " << c.suffix;
    }
}
