/*
 * Holds the two title tables as constant data and the one rule that turns a title into a file
 * name. A caller takes a title by its index, passes it through fileNameOfTitle and appends the
 * family's extension, so changing a title here also changes which resource is looked up.
 */
#include "FactoryPresetTitles.h"

namespace factorypresets {

// The title at index i starts with the number i + 1: "41. Acoustic 3" is at index 40. The header
// fixes the size, so one title too many does not compile, while one too few leaves a null pointer
// at the end.
const std::array<const char*, kElectricCount> kElectricTitles = {
    "1. Clean Sparkle",       "2. Thick Crunch",          "3. 7str Riff",
    "4. Crispy Crunch",       "5. Warm Overdrive",        "6. Smooth Lead",
    "7. Open Crunch",         "8. Bright Rhythm",         "9. Heavy Riff",
    "10. Fuzzy Rhythm",       "11. Emerald Clean",        "12. Tight Crunch",
    "13. Cranked Mini Box",   "14. Arena Rock",           "15. Scooped Metal",
    "16. It Does Djent",      "17. Sunrise Lead",         "18. Twang Rhythm",
    "19. Funky Rhythm",       "20. Warm Clean",           "21. Slow Blues",
    "22. Liquid Solo",        "23. Sweet Place",          "24. Rainy Day",
    "25. Class A Chord",      "26. Tremolo Chord",        "27. High Gain Rhythm",
    "28. American Clean Combo", "29. Fat Solo",           "30. Wet Solo",
    "31. Single Crunch",      "32. Following Echo",       "33. Solid Chorus",
    "34. Big Box",            "35. Heavy Chug",           "36. Old School Slapper",
    "37. Finger Bass",        "38. Rock Picking Bass",    "39. Acoustic 1",
    "40. Acoustic 2",         "41. Acoustic 3",
};

// The third entry uses the header's constant because fileNameOfTitle recognises the title by that
// same text.
const std::array<const char*, kAcousticCount> kAcousticTitles = {
    "1. Piezo guitar",      "2. Ambivo guitar",       kAcousticPreset3DisplayName,
    "4. Strumming",         "5. Arpeggio",            "6. Slam guitar",
    "7. Sing with a guitar", "8. Sing with Quenra",   "9. CONDENSER Solo",
    "10. DYNAMIC Solo",     "11. TUBE Solo",          "12. TUBE Finger",
    "13. NYLON Solo",       "14. NYLON Bucking",      "15. NYLON Lead",
    "16. NYLON in concert", "17. Ambient",            "18. Twin guitar",
};

// Compares text, not pointers, so a copied title matches too.
std::string fileNameOfTitle(const std::string& title) {
    return title == kAcousticPreset3DisplayName ? std::string(kAcousticPreset3FileName) : title;
}

}  // namespace factorypresets
