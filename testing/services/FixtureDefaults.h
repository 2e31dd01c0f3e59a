#pragma once
// For fixtures, benches and test support that set user defaults a test relies on: a setting
// that is not in force (the settings file could not hold it) is the fixture's failure, thrown
// where it happened, never a test that goes on with settings it did not get. A write put off
// until the first frame, or held for the session in a file that could not be read, is in force.

#include <stdexcept>
#include <string>

#include "platform/foundation/DefaultsWrite.h"

namespace services {

inline void requireInForce(foundation::DefaultsWrite write, const char* what = "a fixture's setting") {
  if (!write.inForce()) throw std::runtime_error(std::string(what) + " is not in force: the settings file could not hold it");
}

}  // namespace services
