// The loader's decoder run in the board on a stream placed anywhere in RAM:
// the header read through the loader's own routines, then the decode, with
// strict mode holding it to what it may touch.
#pragma once

#include "loader_test.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lzma_test {

using board::Bytes;
using board::Word;

constexpr Word output_address = KERNEL_LOAD_ADDRESS;

// As the UART sees them: a carriage return follows every line feed.
constexpr std::string_view data_error_text = "failed, data error!\n\r\n\rSystem halted!\n\r";
constexpr std::string_view properties_error_text =
    "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";

struct Properties {
    Word lc = 0, lp = 0, pb = 0;
    Word work_area_address = 0;
    bool operator==(const Properties&) const = default;
};

struct Decoded {
    board::Outcome outcome = board::Outcome::limit;
    std::string serial;
    std::string fault;
    std::uint64_t insns = 0;

    bool succeeded() const { return outcome == board::Outcome::returned && serial.empty(); }
    bool data_error() const { return outcome == board::Outcome::halted && serial == data_error_text; }
    std::string describe() const;  // outcome, serial and fault, for failure messages
};

class DecoderBoard {
public:
    // 64 MiB reach the largest work_area (lc + lp = 12) and leave room above it.
    explicit DecoderBoard(unsigned ram_mib = 64);

    // Copies the stream to the top of RAM, `tail` spare bytes behind it, and
    // points stream_cursor at the stream alone; loader_globals zeroed, logs cleared.
    void load(std::span<const std::uint8_t> stream, std::size_t tail = 0);
    Word stream_address() const { return stream_address_; }
    std::size_t stream_size() const { return stream_size_; }

    // stream_read_header and split_properties as the boot flow calls them.
    Decoded read_header();
    // The header read, then lzma_decode_to_memory, bounded in instructions; in
    // strict mode the decoder may read only its own areas and the stream's body.
    Decoded decode(std::uint64_t max_insns, bool strict = true);

    Word kernel_size() const;
    Properties properties() const;
    Word cursor_remaining() const;
    Word cursor_next() const;
    Bytes output(std::size_t count) const { return b().read(output_address, count); }
    std::vector<std::uint32_t> cells(std::size_t count) const;

    board::Board& b() { return loader.board; }
    const board::Board& b() const { return loader.board; }
    loader_test::LoaderBoard loader;

private:
    Decoded finish(const board::CallResult& r) const;
    Word stream_address_ = 0;
    std::size_t stream_size_ = 0;
};

// A generous bound for a decode of `out` bytes from `body` bytes.
std::uint64_t insn_bound(std::size_t out, std::size_t body);

Bytes read_file(const std::string& path);

}  // namespace lzma_test
