#pragma once

#include <cstdint>

// The user's default UI language id as the system reports it.
uint16_t SystemUiLanguage();
