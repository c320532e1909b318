/*
 * Checks the kit's plain value types through their public calls: URLs are parsed, decoded and
 * extended, paths are built and their recorded commands read back, and text is measured with fixed
 * metrics. Nothing is drawn; a path is judged by the list that commands() returns. Tables hold the
 * edge cases, and SCOPED_TRACE names the failing row. The fixture's debugLines() is the one place
 * where a refused call shows.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DeterministicTextMeasurer.h"
#include "KitFixture.h"
#include "Path.h"
#include "Url.h"

namespace kit {
namespace {

class ValuesTest : public KitFixture {};

TEST_F(ValuesTest, urlParsingAndPercentDecodingAreStrict) {
    struct Case {
        const char* text;
        bool isUrl;
        const char* scheme;
        // No value means that decoding was refused, which differs from text that comes back
        // unchanged for want of escapes.
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"file:///a%20b", true, "file", "file:///a b"},
        {"%zz", false, "", std::nullopt},
        {"%C3", false, "", std::nullopt},
        {"%00", false, "", std::nullopt},
        {"http://", false, "", "http://"},
        {"https://x/y", true, "https", "https://x/y"},
        {"https://x/a b", false, "", "https://x/a b"},
        {"mailto:someone@example.org", true, "mailto", "mailto:someone@example.org"},
        {"http://x/\x01", false, "", "http://x/\x01"},
        {"relative/path", false, "", "relative/path"},
        {"%C3%A9", false, "", "\xC3\xA9"},
        {"%E0%80%80", false, "", std::nullopt},  // overlong form of NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::fromString(c.text);
        EXPECT_EQ(url.has_value(), c.isUrl);
        // The scheme column is read only for rows that parse, so the others leave it empty.
        if (url) {
            EXPECT_EQ(url->scheme(), c.scheme);
            EXPECT_EQ(url->absoluteString(), c.text);
        }
        EXPECT_EQ(removingPercentEncoding(c.text), c.decoded);
    }
}

TEST_F(ValuesTest, urlPartsDecodeAndAppend) {
    const auto url = Url::fromString("file:///home/user/My%20Presets/tone.qpreset");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->path(), "/home/user/My Presets/tone.qpreset");
    EXPECT_EQ(url->lastPathComponent(), "tone.qpreset");
    EXPECT_EQ(url->pathExtension(), "qpreset");

    // The path is given raw. Its "#" must become %23, or it would start a fragment when the URL is
    // parsed again.
    const Url file = Url::fileURL("/tmp/a b#c");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b%23c");
    EXPECT_EQ(file.path(), "/tmp/a b#c");
    // A component may hold a slash and then adds two levels; the extension goes on the last one.
    const Url appended = file.appendingPathComponent("x/y").appendingPathExtension("json");
    EXPECT_EQ(appended.path(), "/tmp/a b#c/x/y.json");
    EXPECT_EQ(appended.lastPathComponent(), "y.json");
    EXPECT_EQ(appended.pathExtension(), "json");

    // The host comes without user and port and keeps its capital letter; the path stops before the
    // query.
    const auto web = Url::fromString("https://user@Example.org:8443/docs/index.html?q=1#top");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->host(), "Example.org");
    EXPECT_EQ(web->path(), "/docs/index.html");
}

TEST_F(ValuesTest, tangentArcBecomesLineAndCentreArc) {
    Path path;
    path.moveTo({0, 0});
    // The corner at (10, 0) is a right angle, so the tangent points lie 6 / tan(45°) = 6 from it.
    // The line ends at x 10 - 6 = 4, the centre is 6 below that, and the arc runs from its top
    // (90°) to its right side (0°).
    path.appendArcFromPoint({10, 0}, {10, -10}, 6);
    ASSERT_EQ(path.commands().size(), 3u);
    const auto& line = path.commands()[1];
    EXPECT_EQ(line.kind, PathCommand::Kind::lineTo);
    EXPECT_NEAR(line.point.x, 4, 1e-9);
    EXPECT_NEAR(line.point.y, 0, 1e-9);
    const auto& arc = path.commands()[2];
    EXPECT_EQ(arc.kind, PathCommand::Kind::arc);
    EXPECT_NEAR(arc.center.x, 4, 1e-9);
    EXPECT_NEAR(arc.center.y, -6, 1e-9);
    EXPECT_EQ(arc.radius, 6);
    EXPECT_NEAR(arc.startDegrees, 90, 1e-9);
    EXPECT_NEAR(arc.endDegrees, 0, 1e-9);
    EXPECT_TRUE(arc.clockwise);
    // The arc's end becomes the current point: centre (4, -6) plus 6 to the right.
    EXPECT_NEAR(path.currentPoint()->x, 10, 1e-9);
    EXPECT_NEAR(path.currentPoint()->y, -6, 1e-9);

    // The mirror image turns left, so it bends counter-clockwise.
    Path left;
    left.moveTo({0, 0});
    left.appendArcFromPoint({10, 0}, {10, 10}, 6);
    EXPECT_FALSE(left.commands().back().clockwise);
    EXPECT_NEAR(left.commands().back().center.y, 6, 1e-9);
}

TEST_F(ValuesTest, arcsAreRecordedAsGiven) {
    Path path;
    // Without a current point the arc stands alone: no joining line is added and the angles are
    // not normalised.
    path.appendArcWithCenter({50, 50}, 40, 222, 88, true);
    ASSERT_EQ(path.commands().size(), 1u);
    const auto& arc = path.commands()[0];
    EXPECT_EQ(arc.startDegrees, 222);
    EXPECT_EQ(arc.endDegrees, 88);
    EXPECT_TRUE(arc.clockwise);
}

TEST_F(ValuesTest, degenerateTangentArcs) {
    struct Case {
        const char* name;
        Point p1, p2;
        double radius;
    };
    // No arc fits any of these rows, so each must fall back to a straight line to p1.
    const Case lines[] = {
        {"collinear", {10, 0}, {20, 0}, 6},
        {"turning back", {10, 0}, {5, 0}, 6},
        {"radius 0", {10, 0}, {10, -10}, 0},
        {"corner at the start", {0, 0}, {10, -10}, 6},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.name);
        Path path;
        path.moveTo({0, 0});
        path.appendArcFromPoint(c.p1, c.p2, c.radius);
        ASSERT_EQ(path.commands().size(), 2u);
        EXPECT_EQ(path.commands()[1].kind, PathCommand::Kind::lineTo);
        EXPECT_EQ(path.commands()[1].point, c.p1);
    }
    Path empty;
    // With no current point there is nowhere to start from: the path stays empty and the call is
    // reported instead.
    empty.appendArcFromPoint({10, 0}, {10, -10}, 6);
    EXPECT_TRUE(empty.isEmpty());
    ASSERT_EQ(debugLines().size(), 1u);
}

TEST_F(ValuesTest, deterministicMeasurerCountsCodePoints) {
    const DeterministicTextMeasurer measurer;
    // Width is 0.6 of the font size per code point and height 1.2 of it: 4 * 12 * 0.6 = 28.8 and
    // 12 * 1.2 = 14.4.
    EXPECT_EQ(measurer.measure("Tone", Font::system(12)), (Size{28.8, 14.4}));
    // Five bytes but three code points, so 3 * 10 * 0.6 = 18; bold is no wider.
    EXPECT_EQ(measurer.measure("\xC3\xA9t\xC3\xA9", Font::boldSystem(10)), (Size{18, 12}));
    EXPECT_EQ(measurer.measure("", Font::system(10)), (Size{0, 12}));
}

}  // namespace
}  // namespace kit
