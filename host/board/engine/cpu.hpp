// The emulated CPU and its RAM: Unicorn opened as a big-endian 24Kc, RAM at
// physical 0 in host memory of the board's own, host-side access to memory
// and registers, hooks added and dropped. Every part of the board's engine
// works through one; the board owns it.
#pragma once

#include <unicorn/unicorn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_types.hpp"

namespace board::engine {

// The physical map beside RAM.
constexpr Word rom_physical = physical(rom_base);
constexpr Word rom_size = 0x1000;
constexpr Word uart_physical = physical(uart_base);
constexpr Word page_size = 0x1000;

constexpr bool in_rom(Word address) { return physical(address) - rom_physical < rom_size; }

std::string hex(Word value);                 // 0x%08x
void check(uc_err err, const char* what);   // throws std::runtime_error naming what failed

// Page-aligned, zeroed host memory, given back when the board goes.
class HostRam {
public:
    explicit HostRam(std::size_t bytes);  // throws std::runtime_error
    ~HostRam();
    HostRam(const HostRam&) = delete;
    HostRam& operator=(const HostRam&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_;
    std::size_t size_;
};

class Cpu {
public:
    explicit Cpu(unsigned ram_mib);  // throws std::invalid_argument for an impossible size
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* uc() const { return uc_.get(); }
    unsigned ram_mib() const { return ram_mib_; }

    // Through kseg0/kseg1 addresses; std::out_of_range outside RAM and the boot ROM.
    void read(Word address, void* out, std::size_t count) const;
    void write(Word address, const void* in, std::size_t count);
    // A word as the guest would fetch it, or nothing where the board cannot tell.
    std::optional<Word> guest_word(Word address) const;

    Word gpr(unsigned n) const;
    void set_gpr(unsigned n, Word value);
    Word pc() const;
    void set_pc(Word value);

    // Hooks `callback` (a Unicorn callback of the type's signature) on [begin, end];
    // begin 1 and end 0 hook everything.
    template <class Callback>
    uc_hook add_hook(int type, Callback* callback, void* data, std::uint64_t begin, std::uint64_t end,
                     const char* what)
    {
        uc_hook hook;
        check(uc_hook_add(uc(), &hook, type, reinterpret_cast<void*>(callback), data, begin, end), what);
        return hook;
    }
    void drop(std::vector<uc_hook>& hooks);

private:
    Word host_physical(Word address, std::size_t count) const;

    struct Close {
        void operator()(uc_engine* uc) const { uc_close(uc); }
    };

    unsigned ram_mib_ = 0;
    // The guest's RAM, read in place by guest_word and written only through
    // Unicorn, which keeps its translated code in step. Declared first, so
    // that it outlives the engine.
    HostRam ram_;
    std::unique_ptr<uc_engine, Close> uc_;
};

}  // namespace board::engine
