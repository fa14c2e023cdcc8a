#include "ui/main.hpp"

int main(int argc, char** argv) {
  return tolvo::ui::ui_main(argc, argv);
}
