#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::midi {

// The canonical decomposition of a UTF-8 text, with its combining marks in canonical order.
// Bytes that are not UTF-8 stay distinct values of their own, so texts that differ there differ.
std::vector<uint32_t> MIDICanonicalForm(const std::string& text);

// Whether two names are equal under Unicode canonical equivalence, letter case counting.
bool MIDINamesEqual(const std::string& a, const std::string& b);

}  // namespace zq::midi
