// Calling a service route: the program sends it (api_request) and this side checks the reply
// against the route's schema, so a page only ever sees replies of the shape it was written for.
import { send_route_call } from "../ipc";
import type { RouteDefinition, RouteShape } from "./routes";
import { parse, type z } from "./zod_mini";

type Part<S, K extends "params" | "body"> = S extends { readonly [P in K]: infer T extends z.core.$ZodType }
  ? { readonly [P in K]: z.input<T> }
  : { readonly [P in K]?: never };
type QueryPart<S> = S extends { readonly query: infer T extends z.core.$ZodType }
  ? { readonly query?: z.input<T> }
  : { readonly query?: never };

export type RouteRequest<S> = Part<S, "params"> & QueryPart<S> & Part<S, "body">;
export type RouteReply<S> = S extends { readonly response: infer T extends z.core.$ZodType }
  ? z.output<T>
  : void;

type Args<S> = object extends RouteRequest<S> ? [request?: RouteRequest<S>] : [request: RouteRequest<S>];

export async function call_route_ui<S extends RouteShape>(
  route: RouteDefinition<S>,
  ...[request]: Args<S>
): Promise<RouteReply<S>> {
  return checked_reply(route, send_route_call(route.id, request ?? {}));
}

// The reply to a call of `route` sent earlier (send_route_call), perhaps before this script had
// arrived, checked as call_route_ui checks its own.
export async function checked_reply<S extends RouteShape>(
  route: RouteDefinition<S>,
  sent: Promise<unknown>,
): Promise<RouteReply<S>> {
  const reply = await sent;
  const schema = (route as RouteShape).response;
  if (schema === undefined) return undefined as RouteReply<S>;
  // A mismatch throws the schema library's error; pages show it as the INTERNAL sentence.
  return parse(schema, reply) as RouteReply<S>;
}
