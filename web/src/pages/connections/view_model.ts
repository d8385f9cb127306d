// What the Connections page and the pairing prompt show, worked out without React.
import type { BrowserConnection, MailboxConnection, MailFinding } from "../../contract/records";
import { error_code } from "../../ui/base/error_text";
import { instant, relative_time } from "../../ui/base/format";
import type { ExtensionSeen, LocalMailbox, ScanSummary } from "./calls";
import type { DeletionDirectory, DeletionEntry } from "./deletion_directory";
import { BROWSER_NAMES, CATEGORY_LABELS, DIFFICULTY_LABELS, METHOD_LABELS, texts } from "./texts";

export const browser_name = (id: string): string => BROWSER_NAMES[id] ?? id;

// ---- browsers ----------------------------------------------------------------------------------

export interface BrowserRow {
  readonly id: string;
  readonly connection: BrowserConnection | null;
  readonly extension: ExtensionSeen | null;
}

export function browser_rows(
  installed: readonly string[],
  connections: readonly BrowserConnection[],
  extensions: readonly ExtensionSeen[],
): BrowserRow[] {
  return installed.map((id) => ({
    id,
    connection: connections.find((c) => c.browser === id) ?? null,
    extension: extensions.find((e) => e.browser === id) ?? null,
  }));
}

// Connections of browsers the program did not find on this PC (paired with a code, say).
export function other_connections(
  installed: readonly string[],
  connections: readonly BrowserConnection[],
): BrowserConnection[] {
  return connections.filter((c) => !installed.includes(c.browser));
}

export function show_no_browsers(installed: readonly string[], connections: readonly BrowserConnection[]): boolean {
  return installed.length === 0 && connections.length === 0;
}

export type GuideState = "waiting" | "found" | "connected";

export function guide_state(row: BrowserRow): GuideState {
  if (row.connection !== null) return "connected";
  return row.extension !== null ? "found" : "waiting";
}

export function browser_status_line(connection: BrowserConnection, now: number): string {
  const lastSeen = instant(connection.lastSeenAt) === null ? null : relative_time(connection.lastSeenAt!, now);
  return texts.statusLine(
    browser_name(connection.browser),
    connection.extensionVersion,
    relative_time(connection.verifiedAt, now),
    lastSeen,
  );
}

// ---- pairing with a code and the pairing prompt ------------------------------------------------

// The time left of a pairing code as m:ss, counted in whole seconds that have not yet run out.
export function countdown(expiresAt: string, now: number): string {
  const end = instant(expiresAt);
  const seconds = end === null ? 0 : Math.max(0, Math.ceil((end - now) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function code_alive(expiresAt: string, now: number): boolean {
  const end = instant(expiresAt);
  return end !== null && end > now;
}

// The browser connection that pairing added: one whose id was not known when the wizard opened.
export function new_connection(
  known: ReadonlySet<string>,
  connections: readonly BrowserConnection[],
): BrowserConnection | null {
  return connections.find((c) => !known.has(c.id)) ?? null;
}

export { pair_request, shown_request } from "./pairing";

// ---- mailboxes ---------------------------------------------------------------------------------

export type MailboxAction = "check" | "use" | "reconnect";

export function mailbox_action(local: LocalMailbox | null): MailboxAction {
  if (local === null) return "use";
  return local.lastError === null ? "check" : "reconnect";
}

export function mailbox_line(mailbox: MailboxConnection, local: LocalMailbox | null, now: number): string {
  const method = METHOD_LABELS[mailbox.authMethod] ?? mailbox.authMethod;
  let line = local === null ? texts.readElsewhere(method) : texts.readHere(method);
  line +=
    instant(mailbox.lastScanAt) === null ? texts.notChecked : texts.checked(relative_time(mailbox.lastScanAt!, now));
  if (mailbox.openFindings > 0) line += texts.toLookAt(mailbox.openFindings);
  return line;
}

export const scan_summary = (s: ScanSummary): string => texts.scanSummary(s.messages, s.findings, s.alerts);

// What a mailbox row reports as its error: the check's own text that the program keeps, else the
// sentence of a check that failed before it could keep one (a mailbox the service no longer knows,
// say), so a failure is never silent.
export function mailbox_error(local: LocalMailbox | null, scanError: string | null): string | null {
  return local?.lastError ?? scanError;
}

// Removing a mailbox: at the service first, then on this PC. A mailbox the service still has keeps
// its stored password, so a failed removal at the service leaves everything here as it was and
// the user can try again; the failure is the caller's to show. A mailbox the service no longer
// knows is gone there already, and is forgotten here.
export async function remove_mailbox(
  id: string,
  steps: { removeAtService: (id: string) => Promise<unknown>; forgetHere: (id: string) => Promise<unknown> },
): Promise<void> {
  try {
    await steps.removeAtService(id);
  } catch (error) {
    if (error_code(error) !== "NOT_FOUND") throw error;
  }
  await steps.forgetHere(id);
}

// ---- mail finder -------------------------------------------------------------------------------

export type FindingKind = MailFinding["kind"];
export type FinderFilter = "all" | "unused" | FindingKind;

const KIND_ORDER: readonly FindingKind[] = ["security_alert", "broker", "account", "newsletter"];
// Two years of 365 days.
export const UNUSED_AFTER_MS = 63_072_000_000;

export interface ServiceRow {
  readonly domain: string;
  readonly kinds: readonly FindingKind[];
  readonly count: number;
  readonly lastSeenAt: string;
  readonly unused: boolean;
  readonly deletion: DeletionEntry | null;
  readonly findings: readonly MailFinding[];
  readonly open: boolean;
  readonly securityCategories: readonly string[];
}

// The directory entry for a domain: its suffixes from the whole name down to the last two labels,
// the longest one that is a key.
export function deletion_lookup(domain: string, directory: DeletionDirectory): DeletionEntry | null {
  const labels = domain.toLowerCase().replace(/\.$/, "").split(".");
  for (let i = 0; i + 2 <= labels.length; i++) {
    const entry = directory.get(labels.slice(i).join("."));
    if (entry !== undefined) return entry;
  }
  return null;
}

export function is_unused(lastSeenAt: string, now: number): boolean {
  const at = instant(lastSeenAt);
  return at !== null && now - at >= UNUSED_AFTER_MS;
}

// Times arrive with and without fractions ("…00Z", "…00.000Z"); they are compared as instants.
// Each reply's times are read once: switching the finder's filter works out the rows again from
// the same findings.
const finding_times = new WeakMap<readonly MailFinding[], Float64Array>();

function times_of(findings: readonly MailFinding[]): Float64Array {
  let times = finding_times.get(findings);
  if (times === undefined) {
    times = new Float64Array(findings.length);
    for (let i = 0; i < findings.length; i++) times[i] = instant(findings[i]!.lastSeenAt) ?? Number.NEGATIVE_INFINITY;
    finding_times.set(findings, times);
  }
  return times;
}

const KIND_BIT: Readonly<Record<string, number>> = { security_alert: 1, broker: 2, account: 4, newsletter: 8 };
// By the bits of the kinds present: the kinds in order, and the rank of the first (none counts as
// newsletter).
const KINDS_OF: readonly (readonly FindingKind[])[] = Array.from({ length: 16 }, (_, bits) =>
  KIND_ORDER.filter((_, i) => (bits & (1 << i)) !== 0),
);
const RANK_OF: readonly number[] = KINDS_OF.map((kinds) => KIND_ORDER.indexOf(kinds[0] ?? "newsletter"));

const lookups = new WeakMap<DeletionDirectory, Map<string, DeletionEntry | null>>();

function cached_lookup(domain: string, directory: DeletionDirectory): DeletionEntry | null {
  let known = lookups.get(directory);
  if (known === undefined) {
    known = new Map();
    lookups.set(directory, known);
  }
  let found = known.get(domain);
  if (found === undefined) {
    found = deletion_lookup(domain, directory);
    known.set(domain, found);
  }
  return found;
}

export function service_rows(
  findings: readonly MailFinding[],
  filter: FinderFilter,
  directory: DeletionDirectory,
  now: number,
): ServiceRow[] {
  const times = times_of(findings);
  const kindOnly = filter !== "all" && filter !== "unused";
  // One slot a domain, in the order first found, with what its findings add up to.
  const slotOf = new Map<string, number>();
  const domains: string[] = [];
  const groups: MailFinding[][] = [];
  const latest: number[] = [];
  const counts: number[] = [];
  const bits: number[] = [];
  const open: boolean[] = [];
  const categories: string[][] = [];
  for (let i = 0; i < findings.length; i++) {
    const finding = findings[i]!;
    if (kindOnly && finding.kind !== filter) continue;
    const slot = slotOf.get(finding.domain);
    if (slot === undefined) {
      slotOf.set(finding.domain, domains.length);
      domains.push(finding.domain);
      groups.push([finding]);
      latest.push(i);
      counts.push(finding.count);
      bits.push(KIND_BIT[finding.kind] ?? 0);
      open.push(finding.status === "open");
      categories.push(finding.category === null ? [] : [finding.category]);
      continue;
    }
    groups[slot]!.push(finding);
    counts[slot] = counts[slot]! + finding.count;
    if (times[i]! > times[latest[slot]!]!) latest[slot] = i;
    bits[slot] = bits[slot]! | (KIND_BIT[finding.kind] ?? 0);
    if (finding.status === "open") open[slot] = true;
    const category = finding.category;
    if (category !== null && !categories[slot]!.includes(category)) categories[slot]!.push(category);
  }
  const at = new Float64Array(domains.length);
  const unused: boolean[] = [];
  const order: number[] = [];
  for (let slot = 0; slot < domains.length; slot++) {
    at[slot] = times[latest[slot]!]!;
    unused.push(at[slot] !== Number.NEGATIVE_INFINITY && now - at[slot]! >= UNUSED_AFTER_MS);
    if (filter === "unused" && !unused[slot]) continue;
    order.push(slot);
  }
  order.sort((a, b) => {
    if (open[a] !== open[b]) return open[a] ? -1 : 1;
    const byRank = RANK_OF[bits[a]!]! - RANK_OF[bits[b]!]!;
    if (byRank !== 0) return byRank;
    // Two unreadable times compare as equal.
    const byTime = at[b]! - at[a]!;
    if (byTime > 0 || byTime < 0) return byTime;
    return compare_text(domains[a]!, domains[b]!);
  });
  return order.map((slot) => ({
    domain: domains[slot]!,
    kinds: KINDS_OF[bits[slot]!]!,
    count: counts[slot]!,
    lastSeenAt: findings[latest[slot]!]!.lastSeenAt,
    unused: unused[slot]!,
    deletion: cached_lookup(domains[slot]!, directory),
    findings: groups[slot]!,
    open: open[slot]!,
    securityCategories: categories[slot]!,
  }));
}

const compare_text = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function row_summary(row: ServiceRow, now: number): string {
  let text = texts.emails(row.count) + texts.latest(relative_time(row.lastSeenAt, now));
  if (row.securityCategories.length > 0) {
    text += texts.security(row.securityCategories.map((c) => CATEGORY_LABELS[c] ?? c).join(", "));
  }
  return `${text}.`;
}

export interface DeletionAction {
  readonly label: string;
  readonly url: string;
  readonly tooltip: string | null;
}

const SEARCH = "https://duckduckgo.com/?q=";

export function deletion_action(row: ServiceRow): DeletionAction {
  const entry = row.deletion;
  if (entry === null) {
    return { label: texts.howToDelete, url: SEARCH + encodeURIComponent(`delete account ${row.domain}`), tooltip: null };
  }
  const difficulty = DIFFICULTY_LABELS[entry.difficulty];
  return {
    label: entry.difficulty === "impossible" ? texts.whyNot : texts.deleteAccount(difficulty),
    url: entry.url,
    tooltip: `${entry.name}: ${difficulty}`,
  };
}

export function status_action(row: ServiceRow): { label: string; status: "done" | "open" } {
  if (!row.open) return { label: texts.reopen, status: "open" };
  return { label: row.kinds.includes("account") ? texts.markDeleted : texts.markDone, status: "done" };
}

export const canary_link = (domain: string) => `/canary?service=${encodeURIComponent(domain)}`;
