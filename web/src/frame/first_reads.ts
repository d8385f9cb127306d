// The two reads every start waits on, the account status and the settings, go out as soon as the
// first script runs: the query cache is in the session's script, fetched after the first frame,
// and takes each answer for its first fetch of that entry instead of asking again.
import { type AuthStatus, commands, type Settings } from "../commands";
import { send_route_call } from "../ipc";

let auth: Promise<AuthStatus> | undefined;
let settings: Promise<Settings> | undefined;

// `screen_of` fetches the script of the screen an account status decides: the first answer is
// handed on once that script is in (or has failed), so the frame renders the screen at once
// instead of suspending on it, which React would hold back for up to 300 ms.
export function send_first_reads(screen_of: (status: AuthStatus) => Promise<unknown> = async () => undefined): void {
  auth = commands.authStatus().then(async (status) => {
    await screen_of(status).catch(() => undefined);
    return status;
  });
  settings = commands.settingsGet();
  // A refusal is handled by whoever takes the answer; until then it is not an unhandled one.
  auth.catch(() => undefined);
  settings.catch(() => undefined);
}

// The first read's answer, once; every later fetch asks the program again.
export function read_auth_status(): Promise<AuthStatus> {
  const first = auth;
  auth = undefined;
  return first ?? commands.authStatus();
}

export function read_settings(): Promise<Settings> {
  const first = settings;
  settings = undefined;
  return first ?? commands.settingsGet();
}

// The overview's first service reads, sent by a signed-in start that opens on the overview as soon
// as the account status is in, while the scripts that check and show them are still arriving.
// Each is taken once, by the first fetch of its entry (use_exposure_model); a later fetch asks
// the service again.
const OVERVIEW_READS = ["graph.get", "accounts.list"] as const;
type OverviewRead = (typeof OVERVIEW_READS)[number];
const sent_reads = new Map<OverviewRead, Promise<unknown>>();

export function send_overview_reads(): void {
  for (const route of OVERVIEW_READS) {
    const reply = send_route_call(route);
    reply.catch(() => undefined);
    sent_reads.set(route, reply);
  }
}

export function take_overview_read(route: OverviewRead): Promise<unknown> | undefined {
  const sent = sent_reads.get(route);
  sent_reads.delete(route);
  return sent;
}
