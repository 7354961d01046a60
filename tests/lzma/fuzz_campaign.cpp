/*
 * Draws a trial for each stream index, runs it on one shared board and counts how often the
 * decoder agrees with the trial's oracle. All randomness comes from a generator seeded by campaign
 * seed and index, so adding or moving a draw changes the streams that a reported seed and index
 * reproduce. check returns the first disagreement as text, which run_campaign logs and counts as a
 * failure.
 */
#include "fuzz_campaign.hpp"

#include "composer.hpp"
#include "decoder_board.hpp"
#include "lzma_alone.hpp"
#include "reference_decoder.hpp"

#include <ostream>
#include <random>
#include <sstream>

namespace lzma_test {

namespace {

using Rng = std::mt19937_64;

constexpr std::size_t header = composer::header_size;

struct Trial {
    Bytes stream;
    std::optional<Bytes> expected;  // nullopt: a data error
    // Empty when the oracle offers no cells, as with liblzma; the cell comparison is then skipped.
    std::optional<std::vector<std::uint32_t>> cells;
    const char* kind;
};

// lc + lp above 4 make the work_area large and the run slow: one stream in 16.
unsigned pick_properties(Rng& rng, bool liblzma_only)
{
    for (;;) {
        // The byte is (pb * 5 + lp) * 9 + lc, which gives 225 values. For example, 93 splits into
        // lc 3, lp 0, pb 2.
        const unsigned p = static_cast<unsigned>(rng() % 225);
        const unsigned lc_lp = p % 9 + (p / 9) % 5;
        // liblzma accepts lc + lp up to 4 only, so its trials draw again until that holds.
        if (lc_lp <= 4 || (!liblzma_only && rng() % 16 == 0))
            return p;
    }
}

Bytes random_data(Rng& rng, std::size_t size)
{
    // Runs and repeats give the encoder matches of every kind, the noise literals.
    Bytes out;
    while (out.size() < size) {
        const unsigned what = rng() % 4;
        // The first byte has to be a literal: a repeat takes a remainder by the size, which must
        // not be zero.
        if (what == 0 || out.empty()) {
            out.push_back(static_cast<std::uint8_t>(rng()));
        } else if (what == 1) {
            out.insert(out.end(), 1 + rng() % 40, static_cast<std::uint8_t>(rng() % 4));
        } else {
            const std::size_t from = rng() % out.size();
            const std::size_t n = 1 + rng() % 64;
            // The size grows with each push, so the index is simply from + k and the copy may
            // overlap itself. With 10 bytes, from 8 and n 5, the last two bytes repeat with period
            // 2.
            for (std::size_t k = 0; k < n; ++k)
                out.push_back(out[from + k % (out.size() - from)]);
        }
    }
    // The last run or repeat may overshoot the size, so the excess is cut.
    out.resize(size);
    return out;
}

Trial composed_trial(Rng& rng)
{
    const unsigned p = pick_properties(rng, false);
    composer::RandomOptions options;
    options.max_output = 64 + rng() % 4096;
    options.end_marker = rng() % 4 == 0;
    const auto symbols = composer::random_symbols(rng(), 20 + rng() % 300, options);
    composer::Options o;
    o.keep_cells = true;
    o.first_body_byte = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);
    auto c = composer::compose(p % 9, (p / 9) % 5, p / 45, symbols, o);
    // Widened to 32 bits to match the type that the board's cells are read back in.
    std::vector<std::uint32_t> cells(c.cells->begin(), c.cells->end());
    return {std::move(c.stream), std::move(c.expected), std::move(cells), "composed"};
}

Trial liblzma_trial(Rng& rng)
{
    const unsigned p = pick_properties(rng, true);
    lzma_alone::Settings s;
    s.lc = p % 9;
    s.lp = (p / 9) % 5;
    s.pb = p / 45;
    s.preset = static_cast<unsigned>(rng() % 7);
    s.end_marker = rng() % 2 == 0;
    // At least one byte, so liblzma never gets empty input here.
    Bytes data = random_data(rng, 1 + rng() % 6000);
    Bytes stream = lzma_alone::encode(data, s);
    return {std::move(stream), std::move(data), std::nullopt, "liblzma"};
}

// Edits only what follows the header. The properties byte stays valid, so the board gets as far as
// decoding and the verdict is about the body.
void mutate(Rng& rng, Bytes& s)
{
    const std::size_t body = s.size() - header;
    const unsigned edits = 1 + rng() % 3;
    for (unsigned e = 0; e < edits && s.size() > header; ++e) {
        const std::size_t at = header + rng() % (s.size() - header);
        switch (rng() % 6) {
        case 0: s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
        // The cut may fall right behind the header; the body is then empty and the loop ends, as
        // there is nothing left to edit.
        case 2: s.resize(at); break;  // cut
        case 3:
            for (std::size_t k = at; k < s.size(); ++k)
                s[k] = static_cast<std::uint8_t>(rng());
            break;
        case 4: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        }
    }
    (void)body;
}

Trial mutated_trial(Rng& rng)
{
    Trial t = rng() % 2 ? composed_trial(rng) : liblzma_trial(rng);
    mutate(rng, t.stream);
    // The original expectation no longer holds after an edit, so the reference decoder judges the
    // mutated bytes. It may still find them valid.
    const reference::Outcome want = reference::decode(t.stream);
    return {std::move(t.stream), want.output, want.cells, "mutated"};
}

Word header_size_field(const Bytes& s)
{
    // The low size word is little-endian. The top byte is widened to Word first, so that a set
    // high bit is not shifted into the sign of an int.
    return static_cast<Word>(s[5] | s[6] << 8 | s[7] << 16 | Word{s[8]} << 24);
}

std::string hex(const Bytes& b)
{
    std::ostringstream o;
    o << std::hex;
    for (std::uint8_t x : b)
        o << (x < 16 ? "0" : "") << int(x);
    return o.str();
}

// Empty when the board agrees with the oracle.
std::string check(DecoderBoard& d, const Trial& t, CampaignCounts& counts)
{
    d.load(t.stream);
    // The bound ends a run that a damaged stream would keep going; hitting it is neither success
    // nor data error, so it counts as a failure.
    const Decoded r = d.decode(insn_bound(header_size_field(t.stream), t.stream.size()));
    counts.insns += r.insns;
    if (t.expected) {
        if (!r.succeeded())
            return "expected success, got " + r.describe();
        if (d.output(t.expected->size()) != *t.expected)
            return "decoded bytes differ";
        ++counts.succeeded;
    } else {
        if (!r.data_error())
            return "expected a data error, got " + r.describe();
        ++counts.data_errors;
    }
    // Cells are compared after data errors too. The verdict has been counted by now, so a cell
    // mismatch appears both under its verdict and under failures.
    if (t.cells && d.cells(t.cells->size()) != *t.cells)
        return "probability cells differ";
    return {};
}

}  // namespace

CampaignCounts run_campaign(std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                            std::ostream& log)
{
    CampaignCounts counts;
    DecoderBoard d;
    for (std::uint64_t i = first; i < first + count; ++i) {
        // The multiplier keeps neighbouring seeds apart: with seed + i alone, stream 1 of seed 1
        // would be stream 0 of seed 2. Unsigned overflow simply wraps.
        Rng rng(seed * 0x9E3779B97F4A7C15ull + i);
        // 0 and 1 give composed streams, 2 and 3 liblzma ones, 4 to 7 mutated ones.
        const unsigned kind = rng() % 8;  // half of them mutated
        const Trial t = kind < 2 ? composed_trial(rng) : kind < 4 ? liblzma_trial(rng) : mutated_trial(rng);
        (kind < 2 ? counts.composed : kind < 4 ? counts.liblzma : counts.mutated)++;
        ++counts.streams;
        const std::string failure = check(d, t, counts);
        if (!failure.empty()) {
            ++counts.failures;
            log << "FAIL seed " << seed << " stream " << i << " (" << t.kind << "): " << failure
                << "\n  stream " << hex(t.stream) << "\n";
        }
    }
    return counts;
}

std::string summary(const CampaignCounts& c)
{
    std::ostringstream o;
    o << c.streams << " streams (" << c.composed << " composed, " << c.liblzma << " liblzma, "
      << c.mutated << " mutated): " << c.succeeded << " decoded, " << c.data_errors
      << " data errors, " << c.failures << " failures; " << c.insns << " instructions";
    return o.str();
}

}  // namespace lzma_test
