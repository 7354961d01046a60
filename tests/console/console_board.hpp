// A loader board for calling the console routines on their own: scratch room
// for the bytes handed to them, and a log of the calls that reach the sink.
#pragma once

#include "loader_test.hpp"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace console_test {

using board::Word;

// One call of console_write, as its registers stood at its first instruction.
struct SinkCall {
    Word arg = 0;
    Word buf = 0;
    std::int32_t len = 0;
    std::string bytes;  // the len bytes at buf (none when len <= 0)
    bool operator==(const SinkCall&) const = default;
};
void PrintTo(const SinkCall& call, std::ostream* os);

// An argument word of console_print, or a string placed in RAM whose address is the word.
using Arg = std::variant<Word, std::string>;

using loader_test::wire;

struct ConsoleBoard : loader_test::LoaderBoard {
    ConsoleBoard();

    // Copies bytes into the scratch room (the work_area, unused while nothing
    // decodes), each piece on a fresh word with a non-zero guard gap after it.
    Word place(std::string_view bytes);
    Word place_string(std::string_view text);  // with its NUL

    // Starts logging every call of console_write in sink_calls.
    void log_sink_calls();
    std::vector<SinkCall> sink_calls;

    // console_print(fmt, args...) with o32 variadic words.
    board::CallResult print(std::string_view fmt, const std::vector<Arg>& args = {});
    Word last_format = 0;

    Word stack_bottom() const;  // lowest address of the loader's stack

private:
    Word scratch_;
};

}  // namespace console_test
