// The UART (devices.hpp): an mmio page that answers the line status read
// with the scripted readings and takes the transmit stores as serial bytes.
#include "devices.hpp"

namespace board::engine {

// Unicorn holds this as the callbacks' user data, so the Uart has to stay at one address for as
// long as the page is mapped.
Uart::Uart(Cpu& cpu, RunState& state) : state_(state)
{
    check(uc_mmio_map(cpu.uc(), uart_physical, page_size, on_read, this, on_write, this), "mapping the UART");
    refuse_cached(cpu, state, uart_physical);
}

void Uart::clear_logs()
{
    serial_.clear();
    log_.clear();
}

std::uint64_t Uart::on_read(uc_engine*, std::uint64_t offset, unsigned size, void* self)
{
    auto& u = *static_cast<Uart*>(self);
    // With a stop already recorded, the read must not use up a scripted reading or add to the log.
    if (u.state_.stop)
        return 0;  // refused already (through kseg0)
    // The offset counts from the page's start, but locate_access matches the effective address in
    // the guest's registers, so the address is rebuilt on uart_base.
    const Word address = uart_base + static_cast<Word>(offset);
    if (offset != uart_line_status - uart_base || size != 4) {
        u.state_.fault_at_access(address, size, std::to_string(size) + "-byte read of the UART at " +
                                                    hex(address) + " (only the 32-bit line status at " +
                                                    hex(uart_line_status) + " is read)");
        return 0;
    }
    // Each accepted read takes one reading from the front of the script; once it is empty, every
    // further read gives the idle status.
    Word value = uart_idle_status;
    if (!u.script_.empty()) {
        value = u.script_.front();
        u.script_.pop_front();
    }
    u.log_.push_back({UartAccess::Kind::status_read, value});
    return value;
}

void Uart::on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self)
{
    auto& u = *static_cast<Uart*>(self);
    if (u.state_.stop)
        return;  // refused already (through kseg0)
    const Word address = uart_base + static_cast<Word>(offset);
    if (offset != uart_transmit - uart_base || size != 4) {
        u.state_.fault_at_access(address, size, std::to_string(size) + "-byte write of the UART at " +
                                                    hex(address) + " (only the 32-bit transmit holding register at " +
                                                    hex(uart_transmit) + " is written)");
        return;
    }
    // Only the low byte goes out, while the log keeps the whole word: a store of 0x141 logs 0x141
    // and sends 0x41.
    const auto byte = static_cast<std::uint8_t>(value);
    u.log_.push_back({UartAccess::Kind::transmit, static_cast<Word>(value)});
    u.serial_.push_back(static_cast<char>(byte));
    // The sink is optional and runs last, when the log and the serial text already hold the byte.
    if (u.sink_)
        u.sink_(byte);
}

}  // namespace board::engine
