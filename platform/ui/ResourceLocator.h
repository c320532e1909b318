#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kit {

// Finds the folder of the application's resources (images live in its "images" folder). The
// application installs the bundle's; tests install a folder of their own. Any thread.
class ResourceLocator {
public:
    virtual ~ResourceLocator() = default;
    // None when the application has no resource folder.
    virtual std::optional<std::string> resourceFolder() const = 0;

    // The installed locator; the default answers the main bundle's resource folder.
    static std::shared_ptr<const ResourceLocator> shared();
    // Null puts the default back. Forgets every image looked up so far.
    static void setShared(std::shared_ptr<const ResourceLocator> locator);
};

// The main bundle's resource folder, as it is when asked.
class BundleResourceLocator final : public ResourceLocator {
public:
    std::optional<std::string> resourceFolder() const override;
};

// No resource folder: every image is a placeholder, quietly.
class NoResourceLocator final : public ResourceLocator {
public:
    std::optional<std::string> resourceFolder() const override { return std::nullopt; }
};

// A locator answering one fixed folder.
class FolderResourceLocator final : public ResourceLocator {
public:
    explicit FolderResourceLocator(std::string folder) : folder_(std::move(folder)) {}
    std::optional<std::string> resourceFolder() const override { return folder_; }

private:
    std::string folder_;
};

}  // namespace kit
