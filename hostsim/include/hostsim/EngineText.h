// Texts as the pages' JavaScript engine (Duktape) holds them. The engine reads its source as
// CESU-8 and keeps its strings in an extended UTF-8: each UTF-16 code unit, surrogate halves
// included, is one sequence of its own, so the engine sees exactly the code units a module sent.
#pragma once

#include <string>
#include <string_view>

namespace hostsim {

// Each unit of iText on its own (a pair's halves as two sequences, a lone surrogate as itself).
std::string EngineText(std::u16string_view iText);

// The engine's bytes back into UTF-16: code points above U+FFFF become surrogate pairs, all others
// (lone surrogates included) single units; bytes that form no sequence become U+FFFD.
std::u16string FromEngineText(std::string_view iBytes);

}  // namespace hostsim
