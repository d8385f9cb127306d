// A stand-in for the shell's bridge in component tests: answers commands from a table of
// handlers and records every call, as the program's injected bridge would receive them.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface BridgeDouble {
  calls: { cmd: string; args: Record<string, unknown> }[];
  invoke: ReturnType<typeof vi.fn>;
}

export function install_bridge(handlers: Record<string, Handler>): BridgeDouble {
  const calls: BridgeDouble["calls"] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (handler === undefined) throw `Command ${cmd} not found`;
    return handler(args);
  });
  (window as { __lumarth_ipc?: unknown }).__lumarth_ipc = {
    invoke,
    listen: async () => 1,
    unlisten: async () => undefined,
    channel: () => ({ id: 1 }),
  };
  return { calls, invoke };
}

export function api_routes(routes: Record<string, Handler>): Handler {
  return (args) => {
    const handler = routes[String(args.route)];
    if (handler === undefined) throw { code: "NOT_FOUND", retryable: false };
    return handler(args);
  };
}
