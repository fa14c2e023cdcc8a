#pragma once

// Kept for includers from before the folders by concern; new code includes
// "supervisor/server/args.hpp".

#include "supervisor/server/args.hpp"
