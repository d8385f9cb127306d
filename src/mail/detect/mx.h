#pragma once

// MX records: a small resolver interface, its c-ares implementation, and the order the program
// uses the answers in.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumarth::mail::detect {

struct MxRecord {
    std::uint16_t preference = 0;
    std::string exchange;

    bool operator==(const MxRecord&) const = default;
};

class MxResolver {
public:
    virtual ~MxResolver() = default;
    // The MX answers for the fully qualified `name`, in the order the server gave them. Empty on
    // any failure, and when `limit` runs out first (the query is then cancelled, not left
    // running). Blocks the calling thread: run it as a blocking job.
    virtual std::vector<MxRecord> query_mx(const std::string& name,
                                           std::chrono::milliseconds limit) = 0;
};

struct CaresResolverOptions {
    // Name servers as "address:port" ("[::1]:53" for IPv6). Empty: the system's resolver
    // configuration (/etc/resolv.conf), read afresh for every query.
    std::vector<std::string> servers;
};

// One c-ares channel per query, driven by its own poll loop on the calling thread.
class CaresMxResolver final : public MxResolver {
public:
    explicit CaresMxResolver(CaresResolverOptions options = {});
    std::vector<MxRecord> query_mx(const std::string& name,
                                   std::chrono::milliseconds limit) override;

private:
    const CaresResolverOptions options_;
};

// The exchange names without trailing dots, lower-cased, lowest preference first; equal
// preferences keep the answer order.
std::vector<std::string> mx_hosts_in_order(std::vector<MxRecord> records);

}  // namespace lumarth::mail::detect
