// Small text rules shared by the configuration store: UTF-8 checks, blank names, and the form
// of a system error inside an error text.
#pragma once

#include <string>
#include <string_view>

namespace parlowen::config {

bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// True when the text holds nothing but Unicode white space (or nothing at all): such a folder
// name counts as blank.
bool is_blank(std::string_view text);

// "{strerror text} (os error {errno})"
std::string os_error_text(int err);

}  // namespace parlowen::config
