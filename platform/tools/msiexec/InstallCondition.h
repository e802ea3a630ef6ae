// The conditions of a package's sequence rows: properties (true when not
// empty), quoted texts and numbers, compared with = <> < > <= >= and the
// case-blind ~=, combined with NOT, AND, OR and parentheses. "$Name" asks
// for a component's action state, which `property` answers too.
#pragma once

#include <functional>
#include <optional>
#include <string>

// `property` gives a property's value ("" when unset). An empty condition
// is true; one that cannot be read (malformed, or nested too deep) has no
// value: the package holding it is a bad one.
std::optional<bool> EvaluateCondition(const std::string& condition,
                                      const std::function<std::string(const std::string&)>& property);
