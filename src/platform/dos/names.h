// DOS file names: one path component in its stored 8.3 form, the blank-filled
// 11-character form that find first compares, and the device names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace troven::dos {

// A component as DOS stores it: letters upper-cased, the base name cut to 8 characters and
// the extension to 3, as DOS truncates. Nothing when DOS refuses a character of it (a second
// dot, a control character, one of " + , / : ; < = > [ \ ] | or a blank; * and ? unless
// wildcards are allowed).
std::optional<std::string> normalize_component(std::string_view component, bool allow_wildcards);

// "NAME.EXT", or a pattern, in the 11-character form: base and extension blank-filled,
// "*" filling the rest of its field with "?". "." and ".." stay themselves, blank-filled.
std::string fcb_form(std::string_view name);

// Both in the 11-character form; "?" matches any character, a blank included.
bool fcb_matches(std::string_view pattern, std::string_view name);

// A pattern in the 11-character form against a name as "NAME.EXT", with no copy made.
bool fcb_matches_name(std::string_view pattern, std::string_view name);

bool has_wildcard(std::string_view name);

// The base name (before the dot) of a stored component.
std::string_view base_name(std::string_view name);

constexpr char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

}  // namespace troven::dos
