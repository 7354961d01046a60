// lzma-fuzz: the decoder's fuzz campaign on every core. Exit code 0 when
// every verdict held, 1 when one did not, another on a bad option or when the
// campaign could not run.
#include "fuzz_campaign.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <thread>

int main(int argc, char** argv)
{
    CLI::App app{"Runs the decoder in the board on seeded composed, liblzma and mutated streams."};
    lzma_test::CampaignRange range{1, 0, 100'000};
    std::uint64_t report = 10'000;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    const CLI::Range at_least_one(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max());
    app.add_option("--seed", range.seed, "campaign seed")->capture_default_str();
    app.add_option("--first", range.first, "index of the first stream (to reproduce one)")
        ->capture_default_str();
    app.add_option("--streams", range.count, "number of streams")
        ->capture_default_str()
        ->check(at_least_one);
    app.add_option("--report", report, "print progress every so many streams")
        ->capture_default_str()
        ->check(at_least_one);
    app.add_option("--jobs", jobs, "workers, each with a board of its own (default: every core)")
        ->capture_default_str()
        ->check(CLI::Range(1u, std::numeric_limits<unsigned>::max()));
    CLI11_PARSE(app, argc, argv);

    const auto print = [&](std::uint64_t last, const lzma_test::CampaignCounts& c) {
        std::cout << "seed " << range.seed << ", streams " << range.first << " to " << last << ": "
                  << lzma_test::summary(c) << std::endl;
    };
    try {
        const auto total = lzma_test::run_campaign(range, jobs, report, std::cerr, print);
        return total.failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "lzma-fuzz: " << e.what() << "\n";
        return 2;
    }
}
