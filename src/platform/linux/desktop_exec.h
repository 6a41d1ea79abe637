#pragma once
// The Exec line of a desktop entry as the program and arguments to start, the way GIO
// reads it: field codes expanded, then split by the desktop entry's quoting rules. No
// shell runs it: an entry that wants one says so (Exec=sh -c "…").

#include "core/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pallimor {

// `exec` as the key file gives it (its \s, \n, \t, \r and \\ escapes undone). No files or
// URIs are passed, so %f %F %u %U give nothing; %i gives "--icon ICON" when there is an
// icon, %c the name, %k the entry's file, %% a "%"; the deprecated and unknown codes
// give nothing. The error says why the line cannot be read (unmatched quotes, nothing).
Result<std::vector<std::string>> execArguments(const std::string& exec, const std::string& name, const std::string& icon,
                                               const std::filesystem::path& file);

}  // namespace pallimor
