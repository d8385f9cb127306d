// What the Zidade page shows, worked out without React.
import type { Broker, Removal } from "../../contract/records";
import { format_date, instant, relative_time } from "../../ui/base/format";
import { texts, type RemovalStatus } from "./texts";

// Due for a check when the next check is not after the moment the card was first shown.
export function is_due(removal: Pick<Removal, "nextCheckAt">, shownAt: number): boolean {
  const next = instant(removal.nextCheckAt);
  return next !== null && next <= shownAt;
}

export function where_line(removal: Pick<Removal, "broker" | "recurrenceCount">): string {
  const name = removal.broker?.name ?? texts.otherSite;
  return removal.recurrenceCount > 0 ? name + texts.cameBack(removal.recurrenceCount) : name;
}

export function status_line(
  removal: Pick<Removal, "status" | "submittedAt" | "removedAt" | "createdAt" | "nextCheckAt">,
  now: number,
): string {
  // A check that has come due is asked for now, not "2 days ago".
  const when = (fallback: string) =>
    removal.nextCheckAt === null ? fallback : is_due(removal, now) ? texts.now : relative_time(removal.nextCheckAt, now);
  switch (removal.status) {
    case "queued":
      return texts.queuedLine;
    case "submitted":
      return texts.submittedLine(format_date(removal.submittedAt ?? removal.createdAt), when(texts.soon));
    case "confirmed_removed":
      return texts.removedLine(format_date(removal.removedAt ?? removal.createdAt), when(texts.later));
    case "reappeared":
      return texts.reappearedLine;
    case "failed":
      return texts.failedLine;
  }
}

export type Step = "submitted" | "confirmed_removed" | "reappeared" | "failed";

// The status changes a card offers, in the order of its buttons.
export function steps(status: RemovalStatus, due: boolean): Step[] {
  const offered: Step[] = [];
  if (status === "queued" || status === "reappeared" || status === "failed") offered.push("submitted");
  if (status === "submitted" || due) offered.push("confirmed_removed");
  if (status === "confirmed_removed" || status === "submitted") offered.push("reappeared");
  if (status === "submitted") offered.push("failed");
  return offered;
}

export const STEP_LABELS: Readonly<Record<Step, string>> = {
  submitted: texts.iSubmitted,
  confirmed_removed: texts.itsGone,
  reappeared: texts.cameBackButton,
  failed: texts.refused,
};

export function jurisdictions(broker: Pick<Broker, "jurisdictions">): string {
  let replaced = false;
  return broker.jurisdictions
    .map((place) => {
      if (place === "GLOBAL" && !replaced) {
        replaced = true;
        return texts.worldwide;
      }
      return place;
    })
    .join(", ");
}

export const can_add = (label: string) => label.trim() !== "";
