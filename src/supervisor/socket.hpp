#pragma once

// Kept for includers from before the folders by concern; new code includes
// "supervisor/server/paths.hpp", "supervisor/server/framing.hpp" or
// "supervisor/server/serve.hpp".

#include "supervisor/server/framing.hpp"
#include "supervisor/server/paths.hpp"
#include "supervisor/server/serve.hpp"
