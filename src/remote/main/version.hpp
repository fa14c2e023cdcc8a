#pragma once

// The connector's name and version: shared by its command line and by the small program that
// answers --version before it loads the connector (apps/tolvo_remote.cpp), so kept free of
// anything that program would have to link.

#include <string_view>

namespace tolvo::remote::cli {

inline constexpr std::string_view kProgramName = "tolvo-remote";
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace tolvo::remote::cli
