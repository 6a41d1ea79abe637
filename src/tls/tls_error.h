#pragma once
// The errors of the secure-transport code belong to the "pallimor.tls" domain: the number
// is a tool's exit status or a loading status, and the message says what failed. Callers
// show only the message.

#include "core/result.h"

#include <string>
#include <system_error>

namespace pallimor {

const std::error_category& tlsCategory();  // named "pallimor.tls"

inline Error tlsError(int status, std::string message) { return Error{std::move(message), {status, tlsCategory()}}; }

}  // namespace pallimor
