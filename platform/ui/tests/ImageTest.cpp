/*
 * Looks up named pictures in a temporary resource folder and checks both the result and the
 * diagnostic line each lookup leaves, then checks where image views and buttons draw them. Tests
 * write their PNG files first and then ask for them by name, so a lookup passes through the shared
 * ResourceLocator to the folder. The locator and the main bundle's resource path are shared state,
 * which the fixture resets when a test ends. Drawing is observed through the commands a recording
 * context collects.
 */
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "Bundle.h"
#include "Button.h"
#include "Image.h"
#include "ImageView.h"
#include "KitFixture.h"
#include "RecordingGraphicsContext.h"
#include "ResourceLocator.h"
#include "Window.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// A complete 2 x 3 RGB picture.
const std::vector<unsigned char> twoByThree = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x36, 0x88, 0x49, 0xd6, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xdf, 0xc0, 0x00, 0x44, 0x0c, 0x28, 0x14, 0x00, 0x64, 0x50, 0x08, 0xfb,
    0x5c, 0x7e, 0xf9, 0x8f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class ImageTest : public KitFixture {
protected:
    // mkdtemp fills in the six X's in place, so the pattern has to be a writable string. The
    // locator gets the "resources" folder below the root, which leaves room beside it for paths
    // that are not part of the resources.
    ImageTest() {
        std::string pattern = (fs::temp_directory_path() / "kit-images-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "resources" / "images");
        ResourceLocator::setShared(std::make_shared<FolderResourceLocator>((root_ / "resources").string()));
    }
    // The shared path and locator are reset before the folder goes, so later tests do not look
    // into a deleted directory. Passing an error_code makes remove_all report file errors there
    // instead of throwing, which would end the program from a destructor.
    ~ImageTest() override {
        Bundle::main().setResourcePath("");
        ResourceLocator::setShared(std::make_shared<NoResourceLocator>());
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Binary mode keeps the bytes as given; text mode would alter line-end bytes on some
    // platforms. The name is given without ".png", just as it is looked up.
    void write(const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream out(root_ / "resources" / "images" / (name + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::path root_;
};

TEST_F(ImageTest, namedImagesAndPlaceholders) {
    write("amp", twoByThree);
    // Twenty bytes end the file right after the width in bytes 16 to 19, before the height.
    write("short", {twoByThree.begin(), twoByThree.begin() + 20});
    auto wide = twoByThree;
    // The width is big-endian: 0x000186A0 is 100000. The header's checksum is left as it was, so
    // the expected "out of range" must come from the size check and not from a checksum complaint.
    wide[16] = 0x00, wide[17] = 0x01, wide[18] = 0x86, wide[19] = 0xA0;  // 100000 pixels wide
    write("wide", wide);
    auto notPng = twoByThree;
    notPng[1] = 'X';
    write("notpng", notPng);
    write("huge", twoByThree);
    // 33u << 20 is 34603008 bytes, one MiB over the limit named in the expected line. The
    // beginning is still the valid picture, so only the file's length can cause the refusal.
    fs::resize_file(root_ / "resources" / "images" / "huge.png", 33u << 20);
    // A name outside the images folder that exists must still be refused.
    std::ofstream(root_ / "resources" / "x.png") << "x";

    struct Case {
        const char* name;
        bool placeholder;
        const char* line;  // part of the one diagnostic line; empty: no line
    };
    const Case cases[] = {
        {"amp", false, ""},
        {"../x", true, "refused"},
        {"a/b", true, "refused"},
        {".hidden", true, "refused"},
        {"tab\tname", true, "refused"},
        {"", true, "refused"},
        {"missing", true, "no such image"},
        {"short", true, "truncated"},
        {"wide", true, "out of range"},
        {"notpng", true, "not a PNG"},
        {"huge", true, "32 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the counts below belong to this name alone.
        clearDebugLines();
        const auto image = Image::named(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->isPlaceholder(), c.placeholder);
        EXPECT_EQ(image->name(), c.name);
        if (*c.line == '\0') {
            EXPECT_TRUE(debugLines().empty());
        } else {
            // An assertion that stops the test, because the next lines index the first entry.
            ASSERT_EQ(debugLines().size(), 1u);
            EXPECT_NE(debugLines()[0].find(c.line), std::string::npos) << debugLines()[0];
            // The name with a tab must not put a raw tab into the diagnostic.
            EXPECT_EQ(debugLines()[0].find('\t'), std::string::npos);
        }
        Image::named(c.name);  // looked up again: no second line
        EXPECT_LE(debugLines().size(), 1u);
    }
    EXPECT_EQ(Image::named("amp")->size(), (Size{2, 3}));
    EXPECT_EQ(Image::named("missing")->size(), (Size{}));
}

TEST_F(ImageTest, theBundlesFolderByDefaultAndWithoutAFolderQuietPlaceholders) {
    write("amp", twoByThree);
    // "elsewhere" is never created, so the lookup fails although amp.png exists under "resources".
    Bundle::main().setResourcePath((root_ / "elsewhere").string());
    ResourceLocator::setShared(nullptr);  // the main bundle's folder
    EXPECT_TRUE(Image::named("amp")->isPlaceholder());
    Bundle::main().setResourcePath((root_ / "resources").string());
    ResourceLocator::setShared(nullptr);  // forgets what was looked up
    EXPECT_FALSE(Image::named("amp")->isPlaceholder());
    clearDebugLines();
    // Unlike a missing file in a real folder, having no folder at all gives the placeholder
    // without a diagnostic.
    ResourceLocator::setShared(std::make_shared<NoResourceLocator>());
    EXPECT_TRUE(Image::named("amp")->isPlaceholder());
    EXPECT_TRUE(debugLines().empty());
    EXPECT_TRUE(Application::shared().applicationIconImage()->isPlaceholder());
    EXPECT_EQ(Application::shared().applicationIconImage()->name(), "AppIcon");
}

TEST_F(ImageTest, imageViewsPlaceTheirImageByScaling) {
    write("amp", twoByThree);
    struct Case {
        ImageScaling scaling;
        Rect expected;
        bool clipped;
    };
    // The picture is 2 x 3 in a 200 x 200 view. Proportional scaling takes the smaller factor,
    // 200/3, giving 133.3 x 200 centred at x 33.3. No scaling centres it at (198/2, 197/2). Aspect
    // fill takes the larger factor, 100, giving 200 x 300, which sticks out 50 above and below and
    // therefore needs the clip.
    const Case cases[] = {
        {ImageScaling::proportionallyUpOrDown, {100 - 200.0 / 3, 0, 400.0 / 3, 200}, false},
        {ImageScaling::axesIndependently, {0, 0, 200, 200}, false},
        {ImageScaling::none, {99, 98.5, 2, 3}, false},
        {ImageScaling::aspectFill, {0, -50, 200, 300}, true},
    };
    auto window = make<Window>(Rect{0, 0, 300, 300});
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scaling));
        auto view = make<ImageView>(Rect{10, 10, 200, 200});
        view->setImage(Image::named("amp"));
        view->setImageScaling(c.scaling);
        window->contentView()->addSubview(view);
        EXPECT_EQ(view->imageRect(), c.expected);
        RecordingGraphicsContext context;
        window->displayIfNeeded(context);
        bool drawn = false;
        bool clipped = false;
        for (const auto& command : context.commands()) {
            if (command.view != view.get()) continue;
            clipped = clipped || command.kind == GraphicsCommand::Kind::clip;
            if (command.kind == GraphicsCommand::Kind::drawImage) {
                drawn = true;
                EXPECT_EQ(command.imageName, "amp");
                EXPECT_EQ(command.rect, c.expected);
            }
        }
        // The name and rectangle are compared only when a drawImage command turns up, so its
        // absence has to fail separately.
        EXPECT_TRUE(drawn);
        EXPECT_EQ(clipped, c.clipped);
        view->removeFromSuperview();
    }
    // A placeholder fills the view whatever the scaling; so does a button's.
    auto view = make<ImageView>(Rect{0, 0, 50, 40});
    view->setImage(Image::named("missing"));
    // With this mode a real picture would keep its own size in the centre; the placeholder has to
    // ignore it.
    view->setImageScaling(ImageScaling::none);
    EXPECT_EQ(view->imageRect(), (Rect{0, 0, 50, 40}));
    auto button = make<Button>("", ButtonType::momentaryPushIn);
    button->setFrame({0, 0, 30, 20});
    button->setImage(Image::named("missing"));
    window->contentView()->addSubview(button);
    RecordingGraphicsContext context;
    window->displayIfNeeded(context);
    bool placeholderDrawn = false;
    for (const auto& command : context.commands()) {
        if (command.view == button.get() && command.kind == GraphicsCommand::Kind::drawImage) {
            placeholderDrawn = command.imagePlaceholder && command.rect == Rect{0, 0, 30, 20};
        }
    }
    EXPECT_TRUE(placeholderDrawn);
}

}  // namespace
}  // namespace kit
