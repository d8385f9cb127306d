// What the Vori Vuruv page shows, worked out without React.
import type { Breach, LeakRadarView } from "../../contract/records";
import { format_date, format_day } from "../../ui/base/format";
import { MATCH_SOURCES, texts } from "./texts";

const count = new Intl.NumberFormat("en-US");
export const format_count = (n: number) => count.format(n);

export interface Figure {
  readonly value: number;
  readonly label: string;
  readonly exposed: boolean;
}

export function figures(view: LeakRadarView): Figure[] {
  return [
    { value: view.servicesChecked, label: texts.servicesChecked, exposed: false },
    { value: view.breaches.length, label: texts.breachesAtServices, exposed: view.breaches.length > 0 },
    { value: view.notices.length, label: texts.noticesInMail, exposed: view.notices.length > 0 },
    { value: view.canaryLeaks, label: texts.canaryLeaks, exposed: view.canaryLeaks > 0 },
  ];
}

export type BreachesState = "unknown_services" | "no_breach" | "list";

export function breaches_state(view: Pick<LeakRadarView, "breaches" | "servicesChecked">): BreachesState {
  if (view.breaches.length > 0) return "list";
  return view.servicesChecked === 0 ? "unknown_services" : "no_breach";
}

export function breach_line(breach: Pick<Breach, "breachDate" | "pwnCount" | "matchedBy">): string {
  const day = format_day(breach.breachDate);
  const when = day === "" ? texts.dateUnknown : texts.breached(day);
  const sources = breach.matchedBy.map((source) => MATCH_SOURCES[source]).join(", ");
  return when + texts.breachFacts(format_count(breach.pwnCount), sources);
}

// The letter page, opened for an access request to the breached company.
export function letter_link(title: string): string {
  return `/letters?${new URLSearchParams({ kind: "access", company: title }).toString()}`;
}

export const canary_sentence = (n: number) => (n === 1 ? texts.canaryOne : texts.canaryMany(n));

export function catalog_line(view: Pick<LeakRadarView, "catalogUpdatedAt" | "catalogSize">): string {
  if (view.catalogUpdatedAt === null) return texts.notLoaded;
  return texts.catalog(format_count(view.catalogSize), format_date(view.catalogUpdatedAt));
}

export type CheckOutcome =
  | { readonly kind: "found"; readonly text: string }
  | { readonly kind: "not_found"; readonly text: string };

export function check_outcome(found: number): CheckOutcome {
  return found > 0
    ? { kind: "found", text: texts.found(format_count(found)) }
    : { kind: "not_found", text: texts.notFound };
}
