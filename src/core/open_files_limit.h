#pragma once

namespace pallimor {

// Raises the soft limit on open files to the hard limit, so many phones and camera
// viewers fit. Returns the soft limit now in force.
unsigned long raiseOpenFilesLimit();

}  // namespace pallimor
