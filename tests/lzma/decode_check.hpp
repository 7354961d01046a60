// Decoding composed streams in the board and holding the result to what the
// composer says a correct decoder makes of them.
#pragma once

#include "composer.hpp"
#include "decoder_board.hpp"

#include <cstddef>

namespace lzma_test {

constexpr std::uint8_t untouched = 0xA5;  // what the kernel region holds before a decode

composer::Composed compose_with_cells(unsigned lc, unsigned lp, unsigned pb,
                                      std::span<const composer::Symbol> symbols,
                                      composer::Options options = {});

// Decodes in strict mode; checks the verdict, the output, that nothing past
// the output (or past `written_on_error` bytes after a data error) changed,
// and the cells when the composer kept them.
void expect_decodes_as_composed(DecoderBoard& d, const composer::Composed& c,
                                std::size_t written_on_error = 0);

}  // namespace lzma_test
