#pragma once

namespace pallimor {

// Hands memory that the allocator keeps free back to the system, so that a burst of
// large buffers (a flood of connections, say) does not leave the process big for good.
void returnFreeMemory();

}  // namespace pallimor
