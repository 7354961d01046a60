// A seeded, reproducible campaign of composed, liblzma and mutated streams
// (bodies and headers) against the decoder in the board's strict mode, each
// bounded in instructions and held to an oracle: the composer's expected
// bytes, the data fed to liblzma, or the reference decoder for mutated
// streams. lzma-fuzz runs it on as many boards as it has workers.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace lzma_test {

struct CampaignCounts {
    std::uint64_t streams = 0;
    std::uint64_t composed = 0, liblzma = 0, mutated = 0;
    std::uint64_t header_mutations = 0;  // mutated streams whose header was changed too
    std::uint64_t succeeded = 0, properties_errors = 0, data_errors = 0;
    std::uint64_t failures = 0;  // verdicts that disagree with the oracle, faults, endless runs
    std::uint64_t insns = 0;
};

CampaignCounts& operator+=(CampaignCounts& total, const CampaignCounts& part);

struct CampaignRange {
    std::uint64_t seed = 1;
    std::uint64_t first = 0;  // index of the first stream
    std::uint64_t count = 0;
};

// Called with the index of the last stream done and the totals up to it.
using Progress = std::function<void(std::uint64_t last, const CampaignCounts& totals)>;

// Stream i depends only on (seed, i). The streams are handed to `jobs`
// workers, each with a board of its own, in small batches in index order.
// Failures are described on `log` with the seed and index that reproduce
// them; they and `progress`, called each `report` streams and after the
// last, come on the calling thread in index order, so that what a campaign
// prints does not depend on `jobs`. Throws std::invalid_argument for a count,
// report or jobs of 0, or a range past the last index.
CampaignCounts run_campaign(const CampaignRange& range, unsigned jobs, std::uint64_t report,
                            std::ostream& log, const Progress& progress);

std::string summary(const CampaignCounts& c);

}  // namespace lzma_test
