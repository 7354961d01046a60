// The campaign's trials, the oracle each is held to, and the workers that
// run them on boards of their own.
#include "fuzz_campaign.hpp"

#include "composer.hpp"
#include "decoder_board.hpp"
#include "lzma_alone.hpp"
#include "reference_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lzma_test {

namespace {

using Rng = std::mt19937_64;

constexpr std::size_t header = composer::header_size;

enum class Expect { success, data_error, size_refused, properties_refused };

struct Trial {
    Bytes stream;
    Expect expect;
    Bytes output;  // with success: exactly what the decoder writes
    std::optional<std::vector<std::uint32_t>> cells;
    std::size_t written;  // output bytes the decoder writes before it stops: bounds its run
    const char* kind;
    bool header_mutated = false;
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
    std::vector<std::uint32_t> cells(c.cells->begin(), c.cells->end());
    const Expect expect = c.expected ? Expect::success : Expect::data_error;
    Bytes output = c.expected.value_or(Bytes{});
    return {std::move(c.stream), expect, std::move(output), std::move(cells), c.kernel_size, "composed"};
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
    Bytes data = random_data(rng, 1 + rng() % 6000);
    Bytes stream = lzma_alone::encode(data, s);
    const std::size_t size = data.size();
    return {std::move(stream), Expect::success, std::move(data), std::nullopt, size, "liblzma"};
}

void mutate_body(Rng& rng, Bytes& s)
{
    const unsigned edits = 1 + rng() % 3;
    for (unsigned e = 0; e < edits && s.size() > header; ++e) {
        const std::size_t at = header + rng() % (s.size() - header);
        switch (rng() % 6) {
        case 0: s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: s.resize(at); break;  // cut
        case 3:
            for (std::size_t k = at; k < s.size(); ++k)
                s[k] = static_cast<std::uint8_t>(rng());
            break;
        case 4: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        }
    }
}

std::uint8_t mutated_properties(Rng& rng, std::uint8_t p)
{
    if (rng() % 2) {  // lc, lp or pb one up or down, past the ends into refused bytes
        constexpr int steps[] = {1, -1, 9, -9, 45, -45};
        return static_cast<std::uint8_t>(p + steps[rng() % 6]);
    }
    // Any byte; one with lc + lp above 4 (a large work_area, a slow fill) is
    // kept one time in eight.
    for (;;) {
        const auto q = static_cast<unsigned>(rng() % 256);
        if (q >= 225 || q % 9 + q / 9 % 5 <= 4 || rng() % 8 == 0)
            return static_cast<std::uint8_t>(q);
    }
}

// The edges of the size rule, any value, any accepted one, or the true size
// nudged by up to 16 either way.
Word mutated_size(Rng& rng, Word size)
{
    constexpr Word region = reference::max_kernel_size;
    constexpr Word edges[] = {0, 1, region, region + 1, 0x80000000, 0xFFFFFFFF};
    switch (rng() % 8) {
    case 0:
    case 1: return edges[rng() % std::size(edges)];
    case 2: return static_cast<Word>(rng());
    case 3: return static_cast<Word>(1 + rng() % region);
    default: {
        const auto by = static_cast<Word>(1 + rng() % 16);
        return rng() % 2 ? size + by : size - by;
    }
    }
}

Word get_le32(const Bytes& s, std::size_t at)
{
    return Word{s[at]} | Word{s[at + 1]} << 8 | Word{s[at + 2]} << 16 | Word{s[at + 3]} << 24;
}

void put_le32(Bytes& s, std::size_t at, Word value)
{
    for (std::size_t k = 0; k < 4; ++k)
        s[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// One or two fields: the properties byte and the size's low half most often,
// the dictionary size and the high half, which must change nothing.
void mutate_header(Rng& rng, Bytes& s)
{
    const unsigned edits = 1 + rng() % 2;
    for (unsigned e = 0; e < edits; ++e) {
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2: s[0] = mutated_properties(rng, s[0]); break;
        case 3: put_le32(s, 1, static_cast<Word>(rng())); break;
        case 7: put_le32(s, 9, static_cast<Word>(rng())); break;
        default: put_le32(s, 5, mutated_size(rng, get_le32(s, 5))); break;
        }
    }
}

// What the loader must make of a stream, as the reference decoder predicts it.
Trial predicted(Bytes stream, const char* kind)
{
    switch (reference::check_header(stream)) {
    case reference::Header::properties_refused:
        return {std::move(stream), Expect::properties_refused, {}, std::nullopt, 0, kind};
    case reference::Header::size_refused:
        return {std::move(stream), Expect::size_refused, {}, std::nullopt, 0, kind};
    case reference::Header::accepted: break;
    }
    reference::Outcome want = reference::decode(stream);
    const Expect expect = want.output ? Expect::success : Expect::data_error;
    Bytes output = want.output.value_or(Bytes{});
    return {std::move(stream), expect, std::move(output), std::move(want.cells), want.bytes_written, kind};
}

// Three in eight also change the header; half of those keep the body intact,
// so that a size nudged around the true one meets the stream it belongs to.
Trial mutated_trial(Rng& rng)
{
    Trial t = rng() % 2 ? composed_trial(rng) : liblzma_trial(rng);
    const bool header_mutated = rng() % 8 < 3;
    if (!header_mutated || rng() % 2)
        mutate_body(rng, t.stream);
    if (header_mutated)
        mutate_header(rng, t.stream);
    Trial want = predicted(std::move(t.stream), header_mutated ? "mutated header" : "mutated");
    want.header_mutated = header_mutated;
    return want;
}

std::string hex(const Bytes& b)
{
    std::ostringstream o;
    o << std::hex;
    for (std::uint8_t x : b)
        o << (x < 16 ? "0" : "") << int(x);
    return o.str();
}

constexpr std::uint8_t untouched = 0xA5;
constexpr std::size_t guarded = 16;

bool untouched_at(const DecoderBoard& d, Word address)
{
    const Bytes b = d.b().read(address, guarded);
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == untouched; });
}

// Empty when the board agrees with the oracle.
std::string check(DecoderBoard& d, const Trial& t, CampaignCounts& counts)
{
    const Word work_area = loader_test::layout().stack_top;
    const bool refused = t.expect == Expect::size_refused || t.expect == Expect::properties_refused;
    if (refused) {
        d.b().fill(output_address, guarded, untouched);
        d.b().fill(work_area, guarded, untouched);
    }
    d.load(t.stream);
    const Decoded r = d.decode(insn_bound(t.written, t.stream.size()));
    counts.insns += r.insns;
    switch (t.expect) {
    case Expect::success:
        if (!r.succeeded())
            return "expected success, got " + r.describe();
        if (d.output(t.output.size()) != t.output)
            return "decoded bytes differ";
        ++counts.succeeded;
        break;
    case Expect::data_error:
    case Expect::size_refused:
        if (!r.data_error())
            return std::string(refused ? "expected the size refused" : "expected a data error") +
                   ", got " + r.describe();
        ++counts.data_errors;
        break;
    case Expect::properties_refused:
        if (r.outcome != board::Outcome::halted || r.serial != properties_error_text)
            return "expected the properties refused, got " + r.describe();
        ++counts.properties_errors;
        break;
    }
    if (refused && !(untouched_at(d, output_address) && untouched_at(d, work_area)))
        return "the output or the work_area was written before the header was refused";
    if (t.cells && d.cells(t.cells->size()) != *t.cells)
        return "probability cells differ";
    return {};
}

CampaignCounts run_stream(DecoderBoard& d, std::uint64_t seed, std::uint64_t i, std::ostream& log)
{
    CampaignCounts counts;
    counts.streams = 1;
    Rng rng(seed * 0x9E3779B97F4A7C15ull + i);
    const unsigned kind = rng() % 8;  // half of them mutated
    const Trial t = kind < 2 ? composed_trial(rng) : kind < 4 ? liblzma_trial(rng) : mutated_trial(rng);
    (kind < 2 ? counts.composed : kind < 4 ? counts.liblzma : counts.mutated) = 1;
    counts.header_mutations = t.header_mutated;
    std::string failure;
    try {
        failure = check(d, t, counts);
    } catch (const std::exception& e) {
        failure = std::string("the board threw: ") + e.what();
    }
    if (!failure.empty()) {
        counts.failures = 1;
        log << "FAIL seed " << seed << " stream " << i << " (" << t.kind << "): " << failure
            << "\n  stream " << hex(t.stream) << "\n";
    }
    return counts;
}

struct Batch {
    std::uint64_t first, count;
};

struct BatchResult {
    CampaignCounts counts;
    std::string log;
};

// Small enough that the workers finish together, never across a report.
constexpr std::uint64_t batch_streams = 32;

std::vector<Batch> batches(const CampaignRange& range, std::uint64_t report)
{
    std::vector<Batch> out;
    for (std::uint64_t done = 0; done < range.count;) {
        const std::uint64_t to_report = report - done % report;
        const std::uint64_t n = std::min({batch_streams, to_report, range.count - done});
        out.push_back({range.first + done, n});
        done += n;
    }
    return out;
}

BatchResult run_batch(DecoderBoard& d, std::uint64_t seed, const Batch& b)
{
    BatchResult r;
    std::ostringstream log;
    for (std::uint64_t i = b.first; i < b.first + b.count; ++i)
        r.counts += run_stream(d, seed, i, log);
    r.log = log.str();
    return r;
}

// The workers take batches in index order and leave each result in its slot;
// the caller collects the slots in order.
class Workers {
public:
    Workers(std::uint64_t seed, std::vector<Batch> todo, unsigned jobs)
        : seed_(seed), todo_(std::move(todo)), done_(todo_.size())
    {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(jobs, todo_.size()));
        for (unsigned k = 0; k < n; ++k)
            threads_.emplace_back([this] { work(); });
    }

    ~Workers()
    {
        next_ = todo_.size();  // no new batches once the caller has gone
        for (std::thread& t : threads_)
            t.join();
    }

    std::size_t size() const { return todo_.size(); }
    const Batch& batch(std::size_t k) const { return todo_[k]; }

    // Waits for batch k; rethrows what stopped a worker.
    BatchResult take(std::size_t k)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_[k].has_value() || error_; });
        if (error_)
            std::rethrow_exception(error_);
        BatchResult r = std::move(*done_[k]);
        done_[k].reset();
        return r;
    }

private:
    void work()
    {
        try {
            DecoderBoard d;
            for (std::size_t k; (k = next_++) < todo_.size();) {
                BatchResult r = run_batch(d, seed_, todo_[k]);
                const std::lock_guard lock(mutex_);
                done_[k] = std::move(r);
                ready_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            ready_.notify_all();
        }
    }

    const std::uint64_t seed_;
    const std::vector<Batch> todo_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<BatchResult>> done_;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

}  // namespace

CampaignCounts& operator+=(CampaignCounts& total, const CampaignCounts& part)
{
    total.streams += part.streams;
    total.composed += part.composed;
    total.liblzma += part.liblzma;
    total.mutated += part.mutated;
    total.header_mutations += part.header_mutations;
    total.succeeded += part.succeeded;
    total.properties_errors += part.properties_errors;
    total.data_errors += part.data_errors;
    total.failures += part.failures;
    total.insns += part.insns;
    return total;
}

CampaignCounts run_campaign(const CampaignRange& range, unsigned jobs, std::uint64_t report,
                            std::ostream& log, const Progress& progress)
{
    if (range.count == 0 || report == 0 || jobs == 0)
        throw std::invalid_argument("the stream count, the report interval and the jobs must be at least 1");
    if (range.count - 1 > std::numeric_limits<std::uint64_t>::max() - range.first)
        throw std::invalid_argument("the streams run past the last 64-bit index");
    Workers workers(range.seed, batches(range, report), jobs);
    CampaignCounts totals;
    for (std::size_t k = 0; k < workers.size(); ++k) {
        const BatchResult r = workers.take(k);
        log << r.log;
        totals += r.counts;
        const Batch& b = workers.batch(k);
        const std::uint64_t done = b.first + b.count - range.first;
        if (done % report == 0 || done == range.count)
            progress(b.first + b.count - 1, totals);
    }
    return totals;
}

std::string summary(const CampaignCounts& c)
{
    std::ostringstream o;
    o << c.streams << " streams (" << c.composed << " composed, " << c.liblzma << " liblzma, "
      << c.mutated << " mutated, " << c.header_mutations << " of them in the header): "
      << c.succeeded << " decoded, " << c.properties_errors << " properties errors, "
      << c.data_errors << " data errors, " << c.failures << " failures; " << c.insns
      << " instructions";
    return o.str();
}

}  // namespace lzma_test
