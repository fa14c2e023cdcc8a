#pragma once

// Kept for includers from before the folders by concern; new code includes
// "supervisor/core/log.hpp".

#include "supervisor/core/log.hpp"
