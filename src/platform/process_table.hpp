#pragma once

#include <optional>
#include <string>

namespace tolvo::platform {

// Every process of the system as one line "{pid} {parent pid}", no header: the text that
// `ps -axo pid=,ppid=` prints, read here from /proc (ps is not on every machine). A process that
// ends while the table is read is left out. Nothing when /proc cannot be listed.
std::optional<std::string> process_table();

}  // namespace tolvo::platform
