// The board's devices: the UART with its scripted line status, read-only
// device words (bootsim --map), and the refusal of a device page reached
// through cached kseg0. The board's serial and device calls use them; an
// access a device does not answer ends the run at its instruction.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run_state.hpp"

namespace board::engine {

// Every access to the page through kseg0 is a fault.
void refuse_cached(Cpu& cpu, RunState& state, Word page);

// Only the 32-bit line status read and transmit store are answered.
class Uart {
public:
    Uart(Cpu& cpu, RunState& state);  // maps the UART page
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // Readings handed out in order; once used up, the UART is always ready.
    void script_line_status(std::vector<Word> readings) { script_.assign(readings.begin(), readings.end()); }
    void on_serial(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
    const std::string& serial() const { return serial_; }
    const std::vector<UartAccess>& log() const { return log_; }
    void clear_logs();

private:
    static std::uint64_t on_read(uc_engine*, std::uint64_t offset, unsigned size, void* self);
    static void on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

    RunState& state_;
    std::string serial_;
    std::vector<UartAccess> log_;
    std::deque<Word> script_;
    std::function<void(std::uint8_t)> sink_;
};

// Read-only words on pages of their own, reached through kseg1.
class DeviceWords {
public:
    DeviceWords(Cpu& cpu, RunState& state) : cpu_(cpu), state_(state) {}
    DeviceWords(const DeviceWords&) = delete;
    DeviceWords& operator=(const DeviceWords&) = delete;

    // Throws std::invalid_argument when it would cover RAM, the UART or the boot ROM.
    void map(Word physical_address, Word value);

private:
    struct Page {
        RunState* state;
        Word page;
        std::map<Word, Word> words;  // offset -> word
    };
    static std::uint64_t on_read(uc_engine*, std::uint64_t offset, unsigned size, void* page);
    static void on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* page);

    Cpu& cpu_;
    RunState& state_;
    std::map<Word, Page> pages_;  // by physical page; nodes stay put for the callbacks
};

}  // namespace board::engine
