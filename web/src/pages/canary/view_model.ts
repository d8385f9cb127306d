// What the Zedove page shows, worked out from the service's replies and what the user typed.
import type { Alias, AliasMessage, Tripwire } from "../../contract/records";
import { error_code, error_text } from "../../ui/base/error_text";
import { texts } from "./texts";

export type NameProblem = keyof typeof texts.nameProblems;

// The local rule for an own name, on the name trimmed and lower-cased; null when it passes.
export function canary_name_problem(typed: string): NameProblem | null {
  const name = typed.trim().toLowerCase();
  const length = [...name].length;
  if (length < 3 || length > 32) return "length";
  if (!/^[a-z0-9._-]+$/.test(name)) return "characters";
  if (!/^[a-z0-9]/.test(name) || !/[a-z0-9]$/.test(name)) return "edges";
  if (name.includes("..")) return "dots";
  if (name.startsWith("lm-")) return "prefix";
  return null;
}

export const normal_name = (typed: string) => typed.trim().toLowerCase();

// The service's reason a name cannot be had; anything it does not name reads as taken.
export function name_reason_text(reason: string | null): string {
  if (reason === "reserved") return texts.nameReasons.reserved;
  if (reason === "invalid") return texts.nameReasons.invalid;
  return texts.nameReasons.taken;
}

export function addresses_badge(activeCount: number, limit: number | null): string {
  if (limit === null) return `${activeCount} ${activeCount === 1 ? "address" : "addresses"} in use`;
  return `${activeCount} of ${limit} in use`;
}

export const active_count = (aliases: readonly Alias[]) => aliases.filter((a) => a.status === "active").length;

export const own_names_left = (named: { used: number; limit: number | null }) =>
  named.limit === null || named.used < named.limit;

export interface CreateState {
  kind: "random" | "named";
  label: string;
  name: string;
  // The name the latest check answered for and whether it was available.
  checked: { name: string; available: boolean } | null;
  activeCount: number;
  limit: number | null;
  named: { used: number; limit: number | null };
}

export function can_create(state: CreateState): boolean {
  if (state.label.trim() === "") return false;
  if (state.limit !== null && state.activeCount >= state.limit) return false;
  if (state.kind === "random") return true;
  const name = normal_name(state.name);
  return (
    canary_name_problem(name) === null &&
    state.checked !== null &&
    state.checked.name === name &&
    state.checked.available &&
    own_names_left(state.named)
  );
}

// The create request: the name only for an own name, forwarding only when it is confirmed.
export function create_body(input: {
  kind: "random" | "named";
  label: string;
  website: string;
  name: string;
  forward: boolean;
  forwardingVerified: boolean;
}) {
  const website = input.website.trim();
  return {
    label: input.label,
    serviceDomain: website === "" ? null : website,
    ...(input.kind === "named" ? { name: normal_name(input.name) } : {}),
    ...(input.forwardingVerified ? { forward: input.forward } : {}),
  };
}

export function create_error_text(
  error: unknown,
  kind: "random" | "named",
  name: string,
  named: { used: number; limit: number | null },
): string {
  const code = error_code(error);
  if (code === "LIMIT_REACHED") {
    return kind === "named" && named.limit !== null ? texts.ownNamesFull(named.limit) : texts.addressLimit;
  }
  if (code === "CONFLICT") return texts.nameConflict;
  if (code === "VALIDATION_FAILED") {
    const problem = kind === "named" ? canary_name_problem(name) : null;
    return problem !== null ? texts.nameProblems[problem] : texts.badWebsite;
  }
  return error_text(error);
}

// The forwarding code as it is sent: its digits, without the blanks people type between groups.
export const code_digits = (typed: string) => typed.replace(/\s+/g, "");
export const code_ready = (typed: string) => /^\d{6}$/.test(code_digits(typed));

export function forwarding_error_text(error: unknown, step: "start" | "confirm"): string {
  const code = error_code(error);
  if (step === "start" && code === "RATE_LIMITED") return texts.codeRateLimited;
  if (step === "confirm" && code === "CHALLENGE_INVALID") return texts.codeInvalid;
  if (step === "confirm" && code === "VALIDATION_FAILED") return texts.codeMalformed;
  return error_text(error);
}

// The picture code of an invisible picture: an image element with the tripwire's address. Only an
// https address is put into it, with the characters that could end the attribute escaped.
export function picture_code(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "https:") return null;
  const escaped = url.replaceAll("&", "&amp;").replaceAll('"', "&quot;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
  return `<img src="${escaped}" width="1" height="1" alt="" style="border:0">`;
}

// The links of a Zedove message that may be opened: http and https with a host, each labelled by
// its host and (unless it is "/") its path, cut after 40 characters.
export function message_links(links: readonly string[]): { href: string; label: string }[] {
  const out: { href: string; label: string }[] = [];
  for (const href of links) {
    let url: URL;
    try {
      url = new URL(href);
    } catch {
      continue;
    }
    if ((url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "") continue;
    const path = url.pathname === "/" ? "" : url.pathname.length > 40 ? `${url.pathname.slice(0, 40)}…` : url.pathname;
    out.push({ href, label: url.host + path });
  }
  return out;
}

export function message_line(message: AliasMessage, alias: Alias | undefined, relative: string): string {
  const to = alias?.label || alias?.address || "a Zedove address";
  const from = message.senderDomain ?? "an unknown sender";
  const unverified = message.senderDomain !== null && !message.senderVerified ? " (sender not verified)" : "";
  return `To ${to}, from ${from}${unverified}, ${relative}`;
}

export const is_leaked = (alias: Alias) => alias.unexpected > 0;

export function alias_line(alias: Alias, lastRelative: string | null): string {
  const head = alias.serviceDomain === null ? "For any sender." : `Given to ${alias.serviceDomain}.`;
  if (alias.received === 0) return head;
  let line = `${head} ${alias.received} ${alias.received === 1 ? "message" : "messages"} received`;
  if (alias.unexpected > 0) line += `, ${alias.unexpected} from someone else`;
  if (lastRelative !== null && lastRelative !== "") line += `, last ${lastRelative}`;
  return `${line}.`;
}

// The letters page, asked to write to the company an address was given to about who got it.
export function letters_link(
  alias: Alias,
  event: { senderDomain: string | null; occurredAt: string } | null,
): string {
  const params = new URLSearchParams({
    kind: "leak_source",
    company: alias.serviceDomain ?? alias.label,
    reference: alias.address,
    leakedTo: event?.senderDomain ?? "",
  });
  if (event !== null) params.set("leakedOn", event.occurredAt.slice(0, 10));
  return `/letters?${params.toString()}`;
}

export function tripwire_line(wire: Tripwire, relative: (time: string) => string): string {
  if (wire.triggerCount <= 0) return texts.neverOpened;
  const times = wire.triggerCount === 1 ? "time" : "times";
  return `Opened ${wire.triggerCount} ${times}, last ${relative(wire.lastTriggeredAt ?? wire.createdAt)}.`;
}

export function tripwire_error_text(error: unknown): string {
  const code = error_code(error);
  if (code === "LIMIT_REACHED") return texts.tripwireLimit;
  if (code === "VALIDATION_FAILED") return texts.tripwireBadDestination;
  return error_text(error);
}

export function tripwire_body(kind: Tripwire["kind"], label: string, destination: string) {
  const target = destination.trim();
  return { kind, label, destination: kind === "link" && target !== "" ? target : null };
}
