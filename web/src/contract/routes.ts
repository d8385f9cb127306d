// The interface's route contract: one frozen object per service route, built when the bundle
// loads from the shared route table (contract/routes.json, which the program embeds too) and the
// schemas of ./shapes. A contract that breaks a load-time rule throws here, so a bad build never
// reaches the user half-working.
import table from "../../../contract/routes.json";
import { built_once } from "./once";
import { shapes, type Shapes } from "./shapes";
import type { z } from "./zod_mini";
import type { ServiceErrorCode } from "./values";

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
export type RouteAuth = "none" | "access" | "refresh" | "browser" | "admin" | "integration";
export type RateLimit =
  | "default.anonymous"
  | "default.authenticated"
  | "auth.login"
  | "auth.sensitive"
  | "canary.name"
  | "dns.auth";
// The staff permission a staff console route needs.
export type Capability =
  | "content.edit"
  | "support.handle"
  | "audit.read"
  | "staff.manage"
  | "dashboard.view"
  | "customers.read"
  | "customers.manage"
  | "settings.manage";
export type Integration = "relay";

// One row of routes.json. `capability` is set only on staff routes that need a permission,
// `integration` only on server integration routes; both are null elsewhere.
export interface RouteEntry {
  readonly id: string;
  readonly method: Method;
  readonly path: string;
  readonly auth: RouteAuth;
  readonly capability: Capability | null;
  readonly integration: Integration | null;
  readonly rateLimit: RateLimit;
  readonly uiCallable: boolean;
  readonly successStatus: 200 | 201 | 202 | 204;
}

export interface RouteShape {
  readonly params?: z.core.$ZodType;
  readonly query?: z.core.$ZodType;
  readonly body?: z.core.$ZodType;
  readonly response?: z.core.$ZodType;
  readonly errors?: readonly ServiceErrorCode[];
}

// A route's schemas as ./shapes writes them: each one a schema, or a function that builds it,
// which the route calls the first time the schema is read.
type Deferred<T> = T | (() => T);
export type RouteShapeSource = {
  readonly [F in SchemaField]?: Deferred<z.core.$ZodType>;
} & { readonly errors?: readonly ServiceErrorCode[] };

const SCHEMA_FIELDS = ["params", "query", "body", "response"] as const;
type SchemaField = (typeof SCHEMA_FIELDS)[number];

export type RouteDefinition<S extends RouteShape = RouteShape> = RouteEntry &
  Omit<S, "errors"> & { readonly errors: readonly ServiceErrorCode[] };

const PATH_PARAMETER = /(?:^|\/):[A-Za-z][A-Za-z0-9]*(?=\/|$)/;

// Whether a route declares a schema, without building it: a schema still to be built is a getter.
function declares(route: RouteDefinition, field: SchemaField): boolean {
  const own = Object.getOwnPropertyDescriptor(route, field);
  return own !== undefined && (own.get !== undefined || own.value !== undefined);
}

// The load-time rules. `lists` are the route lists that must each be free of duplicates (user
// and public routes, relay integration routes, staff routes).
export function check_route_lists(lists: readonly (readonly RouteDefinition[])[]): void {
  for (const list of lists) {
    const ids = new Set<string>();
    const endpoints = new Set<string>();
    for (const route of list) {
      if (PATH_PARAMETER.test(route.path) && !declares(route, "params")) {
        throw new Error(`Route ${route.id} has path parameters but no params schema`);
      }
      if (route.successStatus === 204 && declares(route, "response")) {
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
const RATE_LIMITS = new Set([
  "default.anonymous",
  "default.authenticated",
  "auth.login",
  "auth.sensitive",
  "canary.name",
  "dns.auth",
]);
const CAPABILITIES = new Set([
  "content.edit",
  "support.handle",
  "audit.read",
  "staff.manage",
  "dashboard.view",
  "customers.read",
  "customers.manage",
  "settings.manage",
]);
const INTEGRATIONS = new Set(["relay"]);

// The staff console's API lives under /admin/; the desktop interface never calls it.
const is_staff_path = (path: string) => path.startsWith("/admin/");

// Why a table row cannot be a route, or null when it can.
function row_problem(r: Record<string, unknown>): string | null {
  if (typeof r.id !== "string" || !/^[a-z0-9-]+(?:\.[a-z0-9-]+)*$/.test(r.id)) return "id";
  if (!METHODS.has(r.method as string)) return "method";
  if (typeof r.path !== "string" || !r.path.startsWith("/")) return "path";
  if (!AUTHS.has(r.auth as string)) return "auth";
  if (typeof r.uiCallable !== "boolean") return "uiCallable";
  if (!STATUSES.has(r.successStatus as number)) return "successStatus";
  if (!RATE_LIMITS.has(r.rateLimit as string)) return "rateLimit";
  if (r.capability !== null && !CAPABILITIES.has(r.capability as string)) return "capability";
  if (r.integration !== null && !INTEGRATIONS.has(r.integration as string)) return "integration";
  const staff = is_staff_path(r.path);
  if ((r.auth === "admin" || r.capability !== null) && !staff) {
    return "a staff session or permission outside /admin/";
  }
  if ((r.auth === "integration") !== (r.integration !== null)) {
    return "an integration route needs its integration, and only it may name one";
  }
  if (staff && r.integration !== null) return "an integration route under /admin/";
  if (r.uiCallable && (staff || r.integration !== null)) {
    return "staff and integration routes are not callable by the interface";
  }
  return null;
}

function read_entry(row: unknown, index: number): RouteEntry {
  const problem =
    typeof row === "object" && row !== null && !Array.isArray(row)
      ? row_problem(row as Record<string, unknown>)
      : "not an object";
  if (problem !== null) throw new Error(`Route table row ${index} is malformed (${problem})`);
  return row as RouteEntry;
}

// Joins table rows with their schemas and freezes the result. A schema for an id the table lacks
// is a mistake in this program, not in the data, so it fails as loudly as the rules do. A schema
// given as the function that builds it becomes a getter that builds it on its first read and
// answers the same schema from then on.
export function build_routes(
  rows: readonly unknown[],
  schemas: Readonly<Record<string, RouteShapeSource>>,
): RouteDefinition[] {
  const entries = rows.map(read_entry);
  const known = new Set(entries.map((e) => e.id));
  for (const id of Object.keys(schemas)) {
    if (!known.has(id)) throw new Error(`Route ${id} has schemas but is not in the route table`);
  }
  return entries.map((entry) => {
    const shape = Object.hasOwn(schemas, entry.id) ? schemas[entry.id] : undefined;
    const route: Record<string, unknown> = { ...entry, errors: Object.freeze([...(shape?.errors ?? [])]) };
    for (const field of SCHEMA_FIELDS) {
      if (shape === undefined || !Object.hasOwn(shape, field)) continue;
      const source = shape[field];
      if (typeof source !== "function") {
        route[field] = source;
        continue;
      }
      Object.defineProperty(route, field, { enumerable: true, get: built_once(source) });
    }
    return Object.freeze(route) as unknown as RouteDefinition;
  });
}

// The service's three route lists: the user and public routes, the relay integration routes and
// the staff routes. Each list is mounted on its own, so the same method and path may appear once
// in each.
export function split_route_lists(
  routes: readonly RouteDefinition[],
): [user: RouteDefinition[], relay: RouteDefinition[], staff: RouteDefinition[]] {
  const staff = routes.filter((r) => is_staff_path(r.path));
  const relay = routes.filter((r) => r.integration === "relay");
  const user = routes.filter((r) => !is_staff_path(r.path) && r.integration === null);
  return [user, relay, staff];
}

// Builds the contract from the table and the schemas and applies the load-time rules: the routes
// by id, in the table's order.
export function load_contract(
  rows: readonly unknown[],
  schemas: Readonly<Record<string, RouteShapeSource>>,
): ReadonlyMap<string, RouteDefinition> {
  const all = build_routes(rows, schemas);
  check_route_lists(split_route_lists(all));
  // An id names one route in the whole contract, whichever list it is in.
  const byId = new Map<string, RouteDefinition>();
  for (const route of all) {
    if (byId.has(route.id)) throw new Error(`Duplicate route id ${route.id}`);
    byId.set(route.id, route);
  }
  return byId;
}

type Contract = { readonly [K in keyof Shapes]: RouteDefinition<Shapes[K]> };

const loaded = load_contract(table as unknown[], shapes as Readonly<Record<string, RouteShapeSource>>);

// Routes the interface calls, by id: `routes["scans.latest"]`.
export const routes: Contract = Object.freeze(Object.fromEntries(loaded)) as unknown as Contract;
export const all_routes: ReadonlyMap<string, RouteDefinition> = loaded;
