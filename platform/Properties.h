#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Longest property name and value the property store accepts.
inline constexpr size_t kPropertyNameMax = 255;
inline constexpr size_t kPropertyValueMax = 91;

// Directory (before resolution against the platform root) that holds one
// file per property: the file name is the property name, its content the value.
inline constexpr const char* kPropertyDirectory = "/data/property";

// Reads a property; a missing or unreadable property gives the default.
std::string PropertyGet(std::string_view name, std::string_view default_value = {});

// Writes a property, replacing the old value atomically so that other
// processes never see a partial value. Returns 0 or -errno; -EINVAL for a
// name that is empty, too long or not a plain file name, or a value too long.
int PropertySet(std::string_view name, std::string_view value);

}  // namespace platform
