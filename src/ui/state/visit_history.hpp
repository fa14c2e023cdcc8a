#pragma once

#include <map>
#include <string>

namespace tolvo::ui {

// Session id -> (pane id -> activity signature).
using VisitRecord = std::map<std::string, std::string>;
using VisitHistory = std::map<std::string, VisitRecord>;

}  // namespace tolvo::ui
