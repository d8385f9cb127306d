// What several tabs of the settings page read and do.
import { type QueryClient, useQuery } from "@tanstack/react-query";

import { commands } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { RouteDefinition } from "../../contract/routes";
import { routes } from "../../contract/routes";
import { keys } from "../../frame/query_keys";
import type { Read } from "./data_export";

export function use_two_factor() {
  return useQuery({ queryKey: keys.twoFactor, queryFn: () => call_route_ui(routes["auth.2fa.status"]) });
}

// The settings page's own cache entry of app_info (the sign-in screen keeps another).
export function use_app_info() {
  return useQuery({ queryKey: keys.appInfoSettings, queryFn: commands.appInfo, staleTime: Infinity });
}

export function app_info(client: QueryClient) {
  return client.fetchQuery({ queryKey: keys.appInfoSettings, queryFn: commands.appInfo, staleTime: Infinity });
}

// A service read by route id, its reply checked against the route's schema.
export const read_route: Read = (route, request) =>
  (call_route_ui as (route: RouteDefinition, request?: object) => Promise<unknown>)(
    routes[route] as RouteDefinition,
    request,
  );
