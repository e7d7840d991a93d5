// Build-time settings chosen when the project is configured (CMake cache).
// Generated from cmake/build_settings.h.in; do not edit the generated copy.
#pragma once
