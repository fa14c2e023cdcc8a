#pragma once

// A small tree of sources made for a test, in which a case plants the file it is about.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/testing.hpp"

namespace tolvo::layout {

class PlantedTree : public ::testing::Test {
 protected:
  // Writes `text` as the file `rel` of the tree, making its folders.
  void write(const std::string& rel, const std::string& text) {
    const std::filesystem::path p = dir_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  testing::TempDir dir_;
};

}  // namespace tolvo::layout
