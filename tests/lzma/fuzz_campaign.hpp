// A seeded, reproducible campaign of composed, liblzma and mutated streams
// against the decoder in the board's strict mode, each bounded in
// instructions and held to an oracle: the composer's expected bytes, the
// data fed to liblzma, or the reference decoder for mutated streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace lzma_test {

struct CampaignCounts {
    std::uint64_t streams = 0;
    std::uint64_t composed = 0, liblzma = 0, mutated = 0;
    std::uint64_t succeeded = 0, data_errors = 0;
    std::uint64_t failures = 0;  // verdicts that disagree with the oracle, faults, endless runs
    std::uint64_t insns = 0;
};

// Stream i of a campaign depends only on (seed, i). Failures are described
// on `log` with the seed and index that reproduce them.
CampaignCounts run_campaign(std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                            std::ostream& log);

std::string summary(const CampaignCounts& c);

}  // namespace lzma_test
