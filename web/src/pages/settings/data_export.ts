// "Export my data": everything the service keeps for the account, read part by part and put
// together in a fixed order as one JSON document. The parts are read a few at a time, so a large
// account does not fire dozens of requests at once; a part that cannot be read says so in place of
// its data and the rest of the export goes on, and inside the Zedove parts one unreadable
// message or address is marked on its own instead of losing the whole part.
import type { routes } from "../../contract/routes";

export type RouteId = keyof typeof routes;

export const EXPORT_FORMAT = "lumarth-export-1";
export const UNAVAILABLE = Object.freeze({ unavailable: "Could not be read. Try the export again." });
export const PARALLEL_READS = 4;
export const ALERTS_READ = 200;
export const ALERTS_CAPPED = `Only the newest ${ALERTS_READ} alerts are included.`;

// A service read: the route's reply as its schema parsed it, or a failure.
export type Read = (route: RouteId, request?: { params?: Record<string, string>; query?: Record<string, string> }) => Promise<unknown>;

export interface DataExport {
  format: typeof EXPORT_FORMAT;
  exportedAt: string;
  appVersion: string;
  data: Record<string, unknown>;
}

// Runs at most `n` of the functions handed to it at a time, in the order they were handed over.
export function limiter(n: number) {
  let active = 0;
  const waiting: (() => void)[] = [];
  return async <T>(run: () => Promise<T>): Promise<T> => {
    if (active >= n) await new Promise<void>((resolve) => waiting.push(resolve));
    else active += 1;
    try {
      return await run();
    } finally {
      const next = waiting.shift();
      if (next !== undefined) next();
      else active -= 1;
    }
  };
}

interface Alias {
  id: string;
  address: string;
}

type Part = (read: Read) => Promise<unknown>;

const plain =
  (route: RouteId, request?: Parameters<Read>[1]): Part =>
  (read) =>
    read(route, request);

// Each part by its key, in the file's order.
export const EXPORT_PARTS: readonly (readonly [string, Part])[] = [
  ["account", plain("users.me")],
  ["sessions", plain("auth.sessions.list")],
  ["securityActivity", plain("auth.security-events")],
  ["twoStepSignIn", plain("auth.2fa.status")],
  ["accounts", plain("accounts.list")],
  ["identityGroups", plain("groups.list")],
  ["identityGraph", plain("graph.get")],
  ["scanHistory", plain("graph.snapshots")],
  ["fixes", plain("actions.list")],
  ["watchSettings", plain("watch.settings.get")],
  [
    "watchAlerts",
    async (read) => {
      const reply = (await read("watch.events.list", { query: { limit: String(ALERTS_READ) } })) as { events: unknown[] };
      return reply.events.length >= ALERTS_READ ? { ...reply, capped: ALERTS_CAPPED } : reply;
    },
  ],
  ["lock", plain("lock.active")],
  ["removals", plain("reborn.removals.list")],
  ["lookAlikes", plain("mirror.candidates.list")],
  [
    "canaryAddresses",
    async (read) => {
      const reply = (await read("canary.aliases.list")) as { aliases: Alias[] };
      const events = await Promise.all(
        reply.aliases.map((alias) =>
          read("canary.aliases.events", { params: { id: alias.id } }).then(
            (answer) => ({ alias: alias.address, ...(answer as object) }),
            () => ({ alias: alias.address, ...UNAVAILABLE }),
          ),
        ),
      );
      return { ...reply, events };
    },
  ],
  [
    "canaryInbox",
    async (read) => {
      const list = (await read("canary.messages.list")) as { messages: { id: string }[] };
      const messages = await Promise.all(
        list.messages.map((message) =>
          read("canary.messages.get", { params: { id: message.id } }).catch(() => ({ id: message.id, ...UNAVAILABLE })),
        ),
      );
      return { messages };
    },
  ],
  ["relayConnections", plain("relay.peers.list")],
  ["routeProfiles", plain("routes.profiles.list")],
  ["connections", plain("connections.list")],
  ["mailFindings", plain("connections.findings.list")],
];

export async function build_export(options: {
  read: Read;
  appVersion: string;
  now?: () => Date;
  parallel?: number;
}): Promise<DataExport> {
  const limit = limiter(options.parallel ?? PARALLEL_READS);
  // Every request waits for a free slot; a part never holds one while its own inner reads wait.
  const read: Read = (route, request) => limit(() => options.read(route, request));
  const values = await Promise.all(EXPORT_PARTS.map(([, part]) => part(read).catch(() => UNAVAILABLE)));
  const data: Record<string, unknown> = {};
  EXPORT_PARTS.forEach(([key], index) => {
    data[key] = values[index];
  });
  return {
    format: EXPORT_FORMAT,
    exportedAt: (options.now?.() ?? new Date()).toISOString(),
    appVersion: options.appVersion,
    data,
  };
}

// The file: two-space indent and a final line break.
export function export_text(exported: DataExport): string {
  return `${JSON.stringify(exported, null, 2)}\n`;
}
