// The console test board: scratch room for formats and strings, calls into
// the console routines, and the log of what reaches the sink.

#include "console_board.hpp"

#include "layout.h"

namespace console_test {

void PrintTo(const SinkCall& call, std::ostream* os)
{
    *os << "{arg 0x" << std::hex << call.arg << ", buf 0x" << call.buf << std::dec << ", len "
        << call.len << ", \"";
    for (char c : call.bytes) {
        // High bytes go out as hex too; the mask cuts a sign-extended 0xFFFFFFE9 back to e9.
        if (c >= 0x20 && c < 0x7F)
            *os << c;
        else
            *os << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xFF) << std::dec;
    }
    *os << "\"}";
}

ConsoleBoard::ConsoleBoard() : scratch_(loader_test::layout().stack_top + 0x100) {}

// The guard is not zero, so a routine that reads past a string's NUL meets
// text rather than a second NUL that would hide the overrun.
Word ConsoleBoard::place(std::string_view bytes)
{
    constexpr Word guard = 64;
    const Word at = scratch_;
    board.write(at, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    board.fill(at + static_cast<Word>(bytes.size()), guard, 0xA5);
    scratch_ = (at + static_cast<Word>(bytes.size()) + guard + 3) & ~3u;
    return at;
}

Word ConsoleBoard::place_string(std::string_view text)
{
    std::string with_nul(text);
    with_nul += '\0';
    return place(with_nul);
}

void ConsoleBoard::log_sink_calls()
{
    board.on_pc(symbol("console_write"), [this](board::Board& b) {
        SinkCall call{b.reg(board::Reg::a0), b.reg(board::Reg::a1),
                      static_cast<std::int32_t>(b.reg(board::Reg::a2)), {}};
        // A negative length turned into size_t would ask for a huge read.
        if (call.len > 0) {
            const auto bytes = b.read(call.buf, static_cast<std::size_t>(call.len));
            call.bytes.assign(bytes.begin(), bytes.end());
        }
        sink_calls.push_back(std::move(call));
    });
}

board::CallResult ConsoleBoard::print(std::string_view fmt, const std::vector<Arg>& args)
{
    last_format = place_string(fmt);
    std::vector<Word> words{last_format};
    for (const Arg& a : args) {
        if (const Word* w = std::get_if<Word>(&a))
            words.push_back(*w);
        else
            words.push_back(place_string(std::get<std::string>(a)));
    }
    return board.call(symbol("console_print"), words, initial_sp(), 100'000'000);
}

Word ConsoleBoard::stack_bottom() const
{
    return loader_test::layout().stack_top - STACK_SIZE;
}

}  // namespace console_test
