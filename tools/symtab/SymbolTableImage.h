#pragma once

// Builds firmware symbol-table images (docs/SymbolTableImage.md) from a list of names, one
// entry per name in list order, and reads name lists from text files. Test equipment: the
// images it writes stand in for the tables that come with a firmware.

#include <cstdint>
#include <string>
#include <vector>

// The image of the names: count, an unused header word of 0, one entry {pool offset, CRC-32 of
// the name, unused word of 0} per name, then the pool of NUL-terminated names.
std::vector<uint8_t> buildSymbolTableImage(const std::vector<std::string>& names);

// The names of a list file: one name a line; empty lines and lines starting with '#' are left
// out, trailing white space is dropped. False when the file cannot be read.
bool readNameList(const std::string& path, std::vector<std::string>& names);
