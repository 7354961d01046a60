// The emulated board: a MIPS32r2 big-endian 24Kc on Unicorn, RAM at physical 0,
// the SoC's UART at physical 0x18020000 and a small boot ROM page that plays the
// boot monitor. bootsim is a command line over this engine; the test suites use
// it directly.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board_types.hpp"

namespace board {

// Symbols of an ELF file (loader-syms.elf), read with libelf.
class Symbols {
public:
    static Symbols load(const std::filesystem::path& elf);  // throws std::runtime_error
    Word operator[](std::string_view name) const;            // throws when missing
    std::optional<Word> find(std::string_view name) const;
    Word size_of(std::string_view name) const;
private:
    std::map<std::string, std::pair<Word, Word>, std::less<>> table_;
};

// An image as a boot monitor would place it.
struct Image {
    Bytes bytes;
    Word load_address = 0;
    Word entry = 0;
    static Image from_elf_container(const std::filesystem::path& file);  // its PT_LOAD and e_entry; throws
    static Image from_raw(const std::filesystem::path& file, Word load_address);  // throws
};

class Board {
public:
    explicit Board(unsigned ram_mib = 32);  // throws std::invalid_argument for an impossible size
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    unsigned ram_mib() const;

    // Memory through kseg0/kseg1 addresses, big-endian words. Throws
    // std::out_of_range outside RAM and the boot ROM.
    void write(Word address, std::span<const std::uint8_t> bytes);
    Bytes read(Word address, std::size_t count) const;
    Word read_word(Word address) const;
    void write_word(Word address, Word value);
    void fill(Word address, std::size_t count, std::uint8_t value);

    // Places an image; the loader's own extent is then known for telling a
    // hand-off from the loader's jumps within itself, and halted from kernel-idle.
    // Its cache, sync, ehb and mtc0 instructions are found by scanning its words,
    // over `code_size` bytes from its start when given (the rest is data; every
    // cache operation is traced), else over the whole image, where only cache
    // operations 0x15 and 0x10 are traced so that data words rarely match.
    void place(const Image& image, std::optional<Word> code_size = std::nullopt);

    Word reg(Reg r) const;
    void set_reg(Reg r, Word value);
    Word cp0(Cp0 r);               // read back through the emulated CPU
    void set_cp0(Cp0 r, Word value);

    // Line status readings handed out in order; once used up, the UART is always ready (0x60).
    void script_line_status(std::vector<Word> readings);
    const std::string& serial() const;                 // every byte stored, low 8 bits
    const std::vector<UartAccess>& uart_log() const;
    void on_serial(std::function<void(std::uint8_t)> sink);  // called for each byte as it is stored

    const std::vector<TraceEntry>& trace() const;
    std::uint64_t syncs() const;
    std::uint64_t cache_ops(unsigned op) const;   // cache instructions executed with that operation
    std::uint64_t cp0_writes() const;             // mtc0 instructions executed
    std::uint64_t insns() const;  // instructions executed so far, over all runs and calls
    void clear_logs();            // serial, UART log, trace, watched accesses and their counters

    // Records every access inside the region (through kseg0 or kseg1), in order.
    void watch(Region region);
    const std::vector<MemAccess>& watched() const;

    // Calls `callback` each time the instruction at `address` (the address as
    // fetched) is about to run; it may read registers and memory.
    void on_pc(Word address, std::function<void(Board&)> callback);

    // Until the hand-off, every fetch, read or write outside the map is a fault,
    // and so is a read of output not yet written (AccessMap::output).
    void set_strict(AccessMap map);
    void clear_strict();

    // Maps a read-only device word (bootsim --map); throws when it would
    // cover RAM, the UART or the boot ROM.
    void map_device_word(Word physical, Word value);

    // Runs from entry with a0..a3 as given (the boot monitor's call, ra in the
    // boot ROM), for at most max_insns instructions: a run with a limit stops
    // (Outcome::limit) before the first translated block that would pass it,
    // so it may end up to a block's length short of max_insns.
    // stop_at_handoff: stop at the first instruction outside the placed loader
    // image after the loader has run at its link address.
    RunResult run(Word entry, std::array<Word, 4> args, std::uint64_t max_insns,
                  bool stop_at_handoff = true);

    // Runs as run() does until the instruction at stop_pc is about to execute
    // (Outcome::returned), for tests that look at the state at one point of a boot.
    RunResult run_to(Word entry, std::array<Word, 4> args, Word stop_pc, std::uint64_t max_insns);

    // Calls a routine with o32 arguments (further words go on the stack above
    // the 16 home bytes); returns with v0 when it comes back to the caller.
    CallResult call(Word routine, std::span<const Word> args, Word sp, std::uint64_t max_insns);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// The 13-byte LZMA-alone header at the start of the embedded stream.
struct StreamHeader {
    std::uint8_t properties = 0;
    unsigned lc = 0, lp = 0, pb = 0;  // as split from the properties byte (pb may be out of range)
    Word dictionary_size = 0;
    std::uint64_t size = 0;
    Word kernel_size() const { return static_cast<Word>(size); }
    static StreamHeader parse(std::span<const std::uint8_t> bytes);  // throws when shorter than 13
};

// The loader's layout, derived from loader-syms.elf, and the map of what it may touch
// given the stream header in the placed image.
struct LoaderLayout {
    Word link_base = 0, stream_start = 0, stream_end = 0, loader_globals = 0, stack_top = 0;
    std::optional<Word> decoder_entry = std::nullopt;  // lzma_decode_to_memory, when the symbols have it
    static LoaderLayout from(const Symbols& symbols);
    Word image_size() const { return stream_end - link_base; }
    Word code_size() const { return stream_start - link_base; }  // code and messages
    StreamHeader stream_header(const Image& image) const;        // throws when the image is too short
};
Word work_area_bytes(unsigned lc_plus_lp);
// The kernel region ends at link_base whatever the size; with a decoder entry
// it is also the decoder's sequential output.
AccessMap loader_access_map(const LoaderLayout& layout, Word load_address, unsigned lc_plus_lp,
                            Word kernel_size);

}  // namespace board
