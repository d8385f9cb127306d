// What the Mirror page shows, without React.
import type { MirrorCandidate, Provider } from "../../contract/records";
import type { BadgeTone } from "../../ui";
import { LABELS, SIGNALS, texts } from "./texts";

// A provider by the name the service gives it; one the service does not list, by its id.
export function provider_name(id: string, providers: readonly Pick<Provider, "id" | "name">[] | undefined): string {
  return providers?.find((p) => p.id === id)?.name ?? id;
}

// "A", "A and B", "A, B and C".
export function join_names(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]!}`;
}

type LeadProvider = Pick<Provider, "id" | "name" | "available" | "scannedBy">;

export function scanned_names(providers: readonly LeadProvider[]): string[] {
  return providers.filter((p) => p.available && p.scannedBy === "lumarth").map((p) => p.name);
}

export function lead(providers: readonly LeadProvider[]): string {
  const service = scanned_names(providers);
  const browser = providers.filter((p) => p.scannedBy === "browser").map((p) => p.name);
  return (
    texts.lead +
    (service.length > 0 ? texts.leadOn(join_names(service)) : "") +
    "." +
    (browser.length > 0 ? texts.leadBrowser(join_names(browser)) : "")
  );
}

export function check_result(
  result: { checked: number; found: number },
  serviceNames: readonly string[],
): { text: string; tone: "verified" | "attention" } {
  if (result.found === 0) {
    const nothing = serviceNames.length > 0 ? texts.nothingOn(join_names(serviceNames)) : texts.nothing;
    return { text: texts.checked(result.checked) + nothing, tone: "verified" };
  }
  return { text: texts.checked(result.checked) + texts.needALook(result.found), tone: "attention" };
}

export function split_candidates(candidates: readonly MirrorCandidate[]) {
  return {
    active: candidates.filter((c) => c.status !== "dismissed"),
    dismissed: candidates.filter((c) => c.status === "dismissed"),
  };
}

export interface CandidateView {
  readonly exposed: boolean;
  readonly badges: readonly { text: string; tone: BadgeTone }[];
  readonly signals: readonly { key: string; text: string; width: string }[];
  readonly canReport: boolean;
  readonly canConfirm: boolean;
  readonly canDismiss: boolean;
}

export function candidate_view(c: Pick<MirrorCandidate, "label" | "status" | "signals">): CandidateView {
  const dismissed = c.status === "dismissed";
  const badges: { text: string; tone: BadgeTone }[] = [];
  if (c.status === "reported") badges.push({ text: texts.reported, tone: "attention" });
  if (c.status === "confirmed_by_user") badges.push({ text: texts.confirmedFake, tone: "exposed" });
  badges.push(dismissed ? { text: texts.dismissed, tone: "neutral" } : LABELS[c.label]!);
  const signals = Object.entries(c.signals).map(([key, value]) => {
    const percent = Math.round(value * 100);
    return {
      key,
      text: texts.alike(Object.hasOwn(SIGNALS, key) ? SIGNALS[key]! : key, percent),
      width: `${Math.min(100, Math.max(0, percent))}%`,
    };
  });
  return {
    exposed: c.label === "possible_impersonation" && !dismissed,
    badges,
    signals,
    canReport: !dismissed,
    canConfirm: c.status === "open",
    canDismiss: !dismissed,
  };
}
