// What the Relay and routes page shows and does, without React: the server it uses, the
// profile summaries, the configuration file's name, the creation flow and the import command.
import type { RelayPeerConfig, RelayServer, RouteProfile, RouteSettings } from "../../contract/records";
import { error_code, error_text } from "../../ui/base/error_text";
import { platform } from "../../ui/base/platform";
import { CommandError } from "../../ipc";
import { texts } from "./texts";

// The first online server, else the first one.
export function chosen_server(servers: readonly RelayServer[]): RelayServer | null {
  return servers.find((s) => s.online) ?? servers[0] ?? null;
}

export function route_summary(s: Pick<RouteSettings, "tunnel" | "dns" | "ipv6" | "killSwitch">): string {
  return [
    s.tunnel === "full" ? "All traffic" : "Internet traffic only",
    s.dns === "filtered" ? "malware-blocking DNS" : "fast DNS",
    s.ipv6 === "block" ? "IPv6 blocked" : "IPv6 allowed",
    s.killSwitch ? "kill switch on" : "no kill switch",
  ].join(", ");
}

// The profile's settings with one control's choice applied.
export function with_choice(settings: RouteSettings, field: keyof RouteSettings, value: string): RouteSettings {
  if (field === "killSwitch") return { ...settings, killSwitch: value === "on" };
  return { ...settings, [field]: value };
}

export function choice_of(settings: RouteSettings, field: keyof RouteSettings): string {
  if (field === "killSwitch") return settings.killSwitch ? "on" : "off";
  return String(settings[field]);
}

// On Linux the file's stem names the network interface, whose name holds at most 15 characters.
const INTERFACE_NAME_MAX = 15;

export function relay_file_name(name: string, linux: boolean = platform === "linux"): string {
  const words = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  let stem = `lumarth-${words === "" ? "relay" : words}`;
  if (linux) stem = stem.slice(0, INTERFACE_NAME_MAX).replace(/-+$/, "");
  return `${stem}.conf`;
}

// Whether the file's last component ends in ".conf" (any case) with a name before it, as the
// program requires of the destination.
export function has_conf_extension(path: string): boolean {
  const base = path.split("/").pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot > 0 && base.slice(dot + 1).toLowerCase() === "conf";
}

export const can_create = (server: RelayServer | null, name: string) => server?.online === true && name.trim() !== "";

// A path as one word of a POSIX shell: left alone when it holds only characters no shell treats
// specially, otherwise in single quotes (a quote inside becomes '\'').
export function shell_quote(path: string): string {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(path)) return path;
  return `'${path.replaceAll("'", "'\\''")}'`;
}

export const nmcli_command = (path: string) => `nmcli connection import type wireguard file ${shell_quote(path)}`;

export function relay_error_text(error: unknown): string {
  if (error instanceof CommandError && error.detail.issues?.some((i) => i.code === "must_be_conf")) {
    return texts.mustBeConf;
  }
  switch (error_code(error)) {
    case "SERVICE_UNAVAILABLE":
      return texts.serviceUnavailable;
    case "LIMIT_REACHED":
      return texts.limitReached;
    default:
      return error_text(error);
  }
}

export interface CreateSteps {
  saveDialog: (defaultName: string) => Promise<string | null>;
  prepareKey: () => Promise<{ requestId: string; publicKey: string }>;
  createPeer: (body: {
    serverId: string;
    label: string;
    clientPublicKey: string;
    profile: RouteProfile["key"];
  }) => Promise<{ peer: { id: string }; config: RelayPeerConfig }>;
  writeConfig: (requestId: string, config: RelayPeerConfig, path: string) => Promise<unknown>;
  revokePeer: (id: string) => Promise<unknown>;
}

export type CreateOutcome = { kind: "cancelled" } | { kind: "saved"; path: string };

// Creating a connection: the file's place first, so a cancel changes nothing; then the key, the
// peer on the service and the file. A file that cannot be written takes its peer with it, so
// the service never counts a connection that has no file.
export async function create_connection(
  steps: CreateSteps,
  input: { serverId: string; name: string; profile: RouteProfile["key"] },
): Promise<CreateOutcome> {
  const path = await steps.saveDialog(relay_file_name(input.name));
  if (path === null) return { kind: "cancelled" };
  if (!has_conf_extension(path)) {
    throw new CommandError({
      code: "VALIDATION_FAILED",
      retryable: false,
      issues: [{ path: "destination", code: "must_be_conf" }],
    });
  }
  const key = await steps.prepareKey();
  const created = await steps.createPeer({
    serverId: input.serverId,
    label: input.name.trim(),
    clientPublicKey: key.publicKey,
    profile: input.profile,
  });
  try {
    await steps.writeConfig(key.requestId, created.config, path);
  } catch (error) {
    await steps.revokePeer(created.peer.id).catch(() => undefined);
    throw error;
  }
  return { kind: "saved", path };
}
