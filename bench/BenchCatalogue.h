#pragma once

// A made-up asset catalogue standing in for the shared one while a screen benchmark runs: built
// from property-list text written into a folder of its own below the temporary folder (the
// bundle's resources while it lives). What stood before comes back when it goes.

#include <filesystem>
#include <fstream>
#include <string>

#include "AppDataModel.h"
#include "Bundle.h"

struct BenchCatalogue {
    std::filesystem::path folder;
    AppDataModel model;
    AppDataModel* previous = nullptr;

    BenchCatalogue(const std::string& folderName, const std::string& plist)
        : folder(std::filesystem::temp_directory_path() / folderName) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Catalogue.plist") << plist;
        Bundle::main().setResourcePath(folder.string());
        model.buildAppDataModel("Catalogue");
        previous = AppDataModel::replaceSharedInstance(&model);
    }
    ~BenchCatalogue() {
        AppDataModel::replaceSharedInstance(previous);
        Bundle::main().setResourcePath("");
        std::filesystem::remove_all(folder);
    }
};
