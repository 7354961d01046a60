// lzma-fuzz: the decoder's fuzz campaign; exit code 0 when every verdict held.
#include "fuzz_campaign.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

// Runs the campaign in batches and adds up their counts. Batching changes only how often progress
// is printed, since a stream depends on the seed and its index, not on the batch it falls in.
int main(int argc, char** argv)
{
    CLI::App app{"Runs the decoder in the board on seeded composed, liblzma and mutated streams."};
    std::uint64_t seed = 1, first = 0, count = 100'000, report = 10'000;
    app.add_option("--seed", seed, "campaign seed")->capture_default_str();
    app.add_option("--first", first, "index of the first stream (to reproduce one)")->capture_default_str();
    app.add_option("--streams", count, "number of streams")->capture_default_str();
    app.add_option("--report", report, "print progress every so many streams")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    lzma_test::CampaignCounts total;
    for (std::uint64_t at = first; at < first + count;) {
        // A report interval of 0 is raised to 1, or `at` would never advance. With 25,000 streams
        // and an interval of 10,000 the batches are 10,000, 10,000 and 5,000.
        const std::uint64_t n = std::min(std::max<std::uint64_t>(report, 1), first + count - at);
        const auto c = lzma_test::run_campaign(seed, at, n, std::cerr);
        total.streams += c.streams;
        total.composed += c.composed;
        total.liblzma += c.liblzma;
        total.mutated += c.mutated;
        total.succeeded += c.succeeded;
        total.data_errors += c.data_errors;
        total.failures += c.failures;
        total.insns += c.insns;
        at += n;
        // `at` is already past the batch, so the last index run is `at - 1`.
        std::cout << "seed " << seed << ", streams " << first << " to " << at - 1 << ": "
                  << lzma_test::summary(total) << std::endl;
    }
    return total.failures == 0 ? 0 : 1;
}
