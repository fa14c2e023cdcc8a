// tolvo: the full-screen client in the user's terminal.

#include "base/process.hpp"
#include "ui/shell/main.hpp"

int main(int argc, char** argv) {
  // A closed standard descriptor would be taken by the next one the client opens (the link's
  // wake-up, the daemon socket), and error text or frames would go there.
  tolvo::base::open_missing_standard_descriptors();
  return tolvo::ui::ui_main(argc, argv);
}
