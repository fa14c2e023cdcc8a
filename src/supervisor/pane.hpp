#pragma once

// Kept for includers from before the folders by concern; new code includes
// "supervisor/pane/pane.hpp".

#include "supervisor/pane/pane.hpp"
