/*
 * Checks folder handling, nib loading, edge pinning and subview order against real files and real
 * view objects. The folder tests work inside the harness's temporary support folder, so creating
 * and removing touches nothing else on the machine. The view tests build small hierarchies by hand
 * and read back constraints, frames and the subview list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AutoLayoutUtils.h"
#include "LayoutConstraint.h"
#include "PlatformUtils.h"
#include "ScreenHarness.h"
#include "UiRegistry.h"
#include "View.h"
#include "ViewController.h"

namespace fs = std::filesystem;

namespace {

// The harness puts the support folder at "<test folder>/Application Support/Corvalt".
class PlatformUtilsTest : public ScreenHarness {
protected:
    fs::path support() const { return folder().path() / "Application Support"; }
    // Names are relative to Application Support, one level above the app's own folder, so a test
    // can also place files beside that folder.
    std::string write(const std::string& name, const std::string& bytes) const {
        return folder().write("Application Support/" + name, bytes);
    }
};

TEST_F(PlatformUtilsTest, SupportFolderIsTheApplicationSupportFolderPlusItsName) {
    // Clears the folder the harness had set, so the getter has to work out a path itself.
    PlatformUtils::setApplicationDocumentsDirectory({});
    const auto folder = PlatformUtils::applicationDocumentsDirectory();
    EXPECT_EQ(folder.filename(), "Corvalt");
    EXPECT_FALSE(folder.parent_path().empty());
}

TEST_F(PlatformUtilsTest, CreatesFoldersAndRefusesNamesThatAreNoSingleComponent) {
    auto created = PlatformUtils::createAppSupportFolder("PreUpdateBackup");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->path(), (support() / "Corvalt" / "PreUpdateBackup").string());
    EXPECT_TRUE(fs::is_directory(created->path()));
    // An existing folder answers its URL again.
    EXPECT_TRUE(PlatformUtils::createAppSupportFolder("PreUpdateBackup"));

    write("Corvalt/plain", "x");
    // A plain file already holds the name, so no folder can be answered.
    EXPECT_FALSE(PlatformUtils::createAppSupportFolder("plain"));

    // Each name is tried for creation and removal. If ".." were accepted, removal would reach the
    // parent of the app's folder and take the backup folder checked below with it.
    for (const std::string name : {"", ".", "..", "a/b", "../outside"}) {
        EXPECT_FALSE(PlatformUtils::createAppSupportFolder(name)) << name;
        PlatformUtils::removeAppSupportFolder(name);
    }
    // The refused removals left everything in place.
    EXPECT_TRUE(fs::is_directory(created->path()));
    EXPECT_FALSE(fs::exists(support() / "outside"));
}

TEST_F(PlatformUtilsTest, RemovalTakesContentsButNeverFollowsALink) {
    write("Corvalt/Backup/deep/file.bin", "data");
    PlatformUtils::removeAppSupportFolder("Backup");
    EXPECT_FALSE(fs::exists(support() / "Corvalt" / "Backup"));

    const auto outside = write("user/precious.txt", "keep");
    // Both links lead to a folder with a file in it. One is removed by its own name, the other
    // sits inside a folder being removed, so following either would delete precious.txt.
    fs::create_directory_symlink(support() / "user", support() / "Corvalt" / "Link");
    fs::create_directories(support() / "Corvalt" / "Holder");
    fs::create_directory_symlink(support() / "user", support() / "Corvalt" / "Holder" / "inner");
    PlatformUtils::removeAppSupportFolder("Link");
    PlatformUtils::removeAppSupportFolder("Holder");
    // symlink_status looks at the link itself. A plain exists would follow it and also answer
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(support() / "Corvalt" / "Link")));
    EXPECT_FALSE(fs::exists(support() / "Corvalt" / "Holder"));
    EXPECT_EQ(zqtest::TempFolder::read(outside), "keep");
}

TEST_F(PlatformUtilsTest, LoadViewFromNibAnswersTheFirstView) {
    auto view = std::make_shared<kit::View>();
    // The view comes second, after a controller, so the loader has to search by type instead of
    // taking the first object.
    kit::UiRegistry::shared().registerNib("WithView", [view](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{std::make_shared<kit::ViewController>(), view};
    });
    kit::UiRegistry::shared().registerNib("WithoutView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{std::make_shared<kit::ViewController>()};
    });
    EXPECT_EQ(PlatformUtils::loadViewFromNib("WithView"), view);
    // A nib without a view and a name nobody registered both give null.
    EXPECT_EQ(PlatformUtils::loadViewFromNib("WithoutView"), nullptr);
    EXPECT_EQ(PlatformUtils::loadViewFromNib("Unregistered"), nullptr);
}

TEST_F(PlatformUtilsTest, AddSubviewPinsToAllFourEdges) {
    using kit::LayoutAttribute;
    auto root = std::make_shared<kit::View>(kit::Rect{0, 0, 400, 300});
    auto container = std::make_shared<kit::View>(kit::Rect{10, 10, 200, 100});
    root->addSubview(container);
    auto subview = std::make_shared<kit::View>();
    AutoLayoutUtils::addSubview(subview, container);

    EXPECT_FALSE(subview->translatesAutoresizingMaskIntoConstraints());
    EXPECT_FALSE(container->translatesAutoresizingMaskIntoConstraints());
    ASSERT_EQ(container->constraints().size(), 4u);
    // The constraints must come in this order, each tying an edge to the same edge of the
    // container.
    const LayoutAttribute order[] = {LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::right,
                                     LayoutAttribute::bottom};
    for (size_t i = 0; i < 4; ++i) {
        const auto& c = *container->constraints()[i];
        EXPECT_EQ(c.firstItem(), subview.get());
        EXPECT_EQ(c.secondItem(), container.get());
        EXPECT_EQ(c.firstAttribute(), order[i]);
        EXPECT_EQ(c.secondAttribute(), order[i]);
        EXPECT_EQ(c.multiplier(), 1.0);
        EXPECT_EQ(c.constant(), 0.0);
    }
    // The container no longer turns its frame into constraints, so these two set its size. It goes
    // from 200 by 100 to 250 by 120, and the four pins carry that to the subview, which began
    // without a frame.
    root->addConstraints({kit::LayoutConstraint::make(container, LayoutAttribute::width, 250.0),
                          kit::LayoutConstraint::make(container, LayoutAttribute::height, 120.0)});
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(subview->frame().size.width, 250.0);
    EXPECT_EQ(subview->frame().size.height, 120.0);
}

TEST_F(PlatformUtilsTest, BringSubviewToFront) {
    kit::View parent;
    auto a = std::make_shared<kit::View>(), b = std::make_shared<kit::View>(),
         c = std::make_shared<kit::View>();
    parent.setSubviews({a, b, c});
    using List = std::vector<std::shared_ptr<kit::View>>;
    // A view that is not among the subviews is refused and the order stays.
    EXPECT_FALSE(ViewUtils::bringSubviewToFront(std::make_shared<kit::View>(), parent));
    EXPECT_EQ(parent.subviews(), (List{a, b, c}));
    // The end of the list is the front, so c is already there: the call succeeds and changes
    // nothing.
    EXPECT_TRUE(ViewUtils::bringSubviewToFront(c, parent));
    EXPECT_EQ(parent.subviews(), (List{a, b, c}));
    // Moving a keeps the others in their relative order.
    EXPECT_TRUE(ViewUtils::bringSubviewToFront(a, parent));
    EXPECT_EQ(parent.subviews(), (List{b, c, a}));
}

}  // namespace
