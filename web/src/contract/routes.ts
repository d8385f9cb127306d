// The interface's route contract: one frozen object per service route, built when the bundle
// loads from the shared route table (contract/routes.json, which the program embeds too) and the
// schemas of ./shapes. A contract that breaks a load-time rule throws here, so a bad build never
// reaches the user half-working.
import table from "../../../contract/routes.json";
import { shapes, type Shapes } from "./shapes";
import type { z } from "./zod";
import type { ServiceErrorCode } from "./values";

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
export type RouteAuth = "none" | "access" | "refresh" | "browser" | "admin" | "integration";

// One row of routes.json.
export interface RouteEntry {
  readonly id: string;
  readonly method: Method;
  readonly path: string;
  readonly auth: RouteAuth;
  readonly uiCallable: boolean;
  readonly successStatus: 200 | 201 | 202 | 204;
}

export interface RouteShape {
  readonly params?: z.ZodType;
  readonly query?: z.ZodType;
  readonly body?: z.ZodType;
  readonly response?: z.ZodType;
  readonly errors?: readonly ServiceErrorCode[];
}

export type RouteDefinition<S extends RouteShape = RouteShape> = RouteEntry &
  Omit<S, "errors"> & { readonly errors: readonly ServiceErrorCode[] };

const PATH_PARAMETER = /(?:^|\/):[A-Za-z][A-Za-z0-9]*(?=\/|$)/;

// The load-time rules. `lists` are the route lists that must each be free of duplicates (user
// and public routes, relay integration routes, staff routes).
export function check_route_lists(lists: readonly (readonly RouteDefinition[])[]): void {
  for (const list of lists) {
    const ids = new Set<string>();
    const endpoints = new Set<string>();
    for (const route of list) {
      if (PATH_PARAMETER.test(route.path) && route.params === undefined) {
        throw new Error(`Route ${route.id} has path parameters but no params schema`);
      }
      if (route.successStatus === 204 && route.response !== undefined) {
        throw new Error(`Route ${route.id} returns 204 and must not declare a response schema`);
      }
      if (ids.has(route.id)) throw new Error(`Duplicate route id ${route.id}`);
      ids.add(route.id);
      const endpoint = `${route.method} ${route.path}`;
      if (endpoints.has(endpoint)) throw new Error(`Duplicate route ${endpoint}`);
      endpoints.add(endpoint);
    }
  }
}

const METHODS = new Set(["GET", "POST", "PUT", "PATCH", "DELETE"]);
const AUTHS = new Set(["none", "access", "refresh", "browser", "admin", "integration"]);
const STATUSES = new Set([200, 201, 202, 204]);

function read_entry(row: unknown, index: number): RouteEntry {
  const r = row as Record<string, unknown>;
  if (
    typeof r !== "object" ||
    r === null ||
    typeof r.id !== "string" ||
    !/^[a-z0-9-]+(?:\.[a-z0-9-]+)*$/.test(r.id) ||
    !METHODS.has(r.method as string) ||
    typeof r.path !== "string" ||
    !r.path.startsWith("/") ||
    !AUTHS.has(r.auth as string) ||
    typeof r.uiCallable !== "boolean" ||
    !STATUSES.has(r.successStatus as number)
  ) {
    throw new Error(`Route table row ${index} is malformed`);
  }
  return r as unknown as RouteEntry;
}

// Joins table rows with their schemas and freezes the result. A schema for an id the table lacks
// is a mistake in this program, not in the data, so it fails as loudly as the rules do.
export function build_routes(
  rows: readonly unknown[],
  schemas: Readonly<Record<string, RouteShape>>,
): RouteDefinition[] {
  const entries = rows.map(read_entry);
  const known = new Set(entries.map((e) => e.id));
  for (const id of Object.keys(schemas)) {
    if (!known.has(id)) throw new Error(`Route ${id} has schemas but is not in the route table`);
  }
  return entries.map((entry) => {
    const shape = Object.hasOwn(schemas, entry.id) ? schemas[entry.id] : undefined;
    return Object.freeze({
      ...entry,
      ...shape,
      errors: Object.freeze([...(shape?.errors ?? [])]),
    }) as RouteDefinition;
  });
}

// Staff routes live under /admin/ and relay integration routes under /internal/relay/: each kind
// is its own list on the service, so the same path may appear once in each.
export function split_route_lists(routes: readonly RouteDefinition[]): RouteDefinition[][] {
  const staff = routes.filter((r) => r.path.startsWith("/admin/"));
  const relay = routes.filter((r) => r.path.startsWith("/internal/relay/"));
  const user = routes.filter((r) => !staff.includes(r) && !relay.includes(r));
  return [user, relay, staff];
}

type Contract = { readonly [K in keyof Shapes]: RouteDefinition<Shapes[K]> };

function load(): { byId: ReadonlyMap<string, RouteDefinition>; routes: Contract } {
  const all = build_routes(table as unknown[], shapes as Readonly<Record<string, RouteShape>>);
  check_route_lists(split_route_lists(all));
  const byId = new Map(all.map((r) => [r.id, r]));
  return { byId, routes: Object.freeze(Object.fromEntries(byId)) as unknown as Contract };
}

const loaded = load();

// Routes the interface calls, by id: `routes["scans.latest"]`.
export const routes: Contract = loaded.routes;
export const all_routes: ReadonlyMap<string, RouteDefinition> = loaded.byId;
