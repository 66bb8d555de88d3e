// The package's version for --version: CMake's project() version, with the git revision
// the build was made from when it is known.
#pragma once

namespace kardo {

// "0.1.0", "0.1.0 (git 93c8068a1b2c)" or "0.1.0 (git 93c8068a1b2c, modified)".
const char* version_text();

}  // namespace kardo
