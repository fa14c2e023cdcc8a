// toml++'s code, compiled once for the programs that link it statically (see TOLVO_STATIC_LIBS);
// every other source includes its header with TOML_HEADER_ONLY=0.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
