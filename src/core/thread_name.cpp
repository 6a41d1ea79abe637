/*
 * Cuts the name because Linux's pthread_setname_np rejects names over 15 bytes.
 */
#include "core/thread_name.h"

#include <pthread.h>

namespace pallimor {

void nameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace pallimor
