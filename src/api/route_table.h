#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/error.h"

namespace lumarth::api {

// One route of the service's API, as contract/routes.json describes it. The strings live in the
// program image for its whole run.
struct RouteSpec {
    std::string_view id;      // "auth.login.2fa"
    std::string_view method;  // "GET", "POST", "PUT", "PATCH" or "DELETE"
    std::string_view path;    // "/v1/accounts/:id"; ":name" segments are parameters
    std::string_view auth;    // "none", "access", "refresh" or "browser"
    bool ui_callable = false;
};

// Every route, in the order of the contract.
std::span<const RouteSpec> route_table();

// The route whose id equals `id` byte for byte; NOT_FOUND otherwise.
core::Result<RouteSpec> find_route(std::string_view id);

namespace generated {
// Written at build time from the contract (cmake/routes.cmake).
extern const RouteSpec kRoutes[];
extern const std::size_t kRouteCount;
}  // namespace generated

}  // namespace lumarth::api
