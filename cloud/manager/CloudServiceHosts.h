#pragma once

#include <array>
#include <cstdint>
#include <string>

// The process-wide table of the six service hosts that a cloud asset manager chooses from at
// construction: index 0 the production host, 1 to 5 staging and test hosts. Every default lies
// under the reserved ".invalid" domain, so nothing reaches a real host by accident; the
// application sets the table before it builds the manager.
namespace CloudServiceHosts {

inline constexpr int32_t kCount = 6;
using Table = std::array<std::string, kCount>;

Table defaults();
Table current();
void set(const Table& table);
// The host at an index; empty for an index outside 0 to 5, which the web client takes as its
// default host.
std::string hostAt(int32_t index);

// Replaces the table for a scope and puts the previous one back at its end (tests).
class ScopedOverride {
public:
    explicit ScopedOverride(const Table& table) : saved_(current()) { set(table); }
    ~ScopedOverride() { set(saved_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Table saved_;
};

}  // namespace CloudServiceHosts
