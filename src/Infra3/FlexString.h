// The text type of the maker's libraries: Loki's flex_string over char with a
// 31-character small-string buffer, used for texts crossing library interfaces.
#pragma once

#include <cstring> // the Loki headers use memcpy and friends without including it
#include <loki/flex/flex_string_shell.h>
#include <loki/flex/smallstringopt.h>
#include <loki/flex/allocatorstringstorage.h>

namespace Kavro {
namespace Infra {

typedef ::flex_string<char, std::char_traits<char>, std::allocator<char>,
                      ::SmallStringOpt<::AllocatorStringStorage<char, std::allocator<char>>, 31>>
    flex_string;

} // namespace Infra
} // namespace Kavro
