#include "api/route_table.h"

#include <algorithm>
#include <vector>

namespace lumarth::api {
namespace {

// The routes by id, for binary search. Built on first use; immutable afterwards, so lookups from
// any thread take no lock.
const std::vector<const RouteSpec*>& routes_by_id() {
    static const std::vector<const RouteSpec*> index = [] {
        std::vector<const RouteSpec*> out;
        out.reserve(generated::kRouteCount);
        for (const RouteSpec& route : route_table()) out.push_back(&route);
        std::ranges::sort(out, {}, &RouteSpec::id);
        return out;
    }();
    return index;
}

}  // namespace

std::span<const RouteSpec> route_table() {
    return {generated::kRoutes, generated::kRouteCount};
}

core::Result<RouteSpec> find_route(std::string_view id) {
    const auto& index = routes_by_id();
    auto it = std::ranges::lower_bound(index, id, {}, &RouteSpec::id);
    if (it == index.end() || (*it)->id != id) {
        return std::unexpected(core::app_error_new("NOT_FOUND"));
    }
    return **it;
}

}  // namespace lumarth::api
