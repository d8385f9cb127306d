// What the Watch page shows, worked out from the service's replies without React.
import type { WatchEvent, WatchSettings } from "../../contract/records";
import { instant } from "../../ui/base/format";
import { texts } from "./texts";

const INTERVALS = [1, 6, 24, 48, 168] as const;

export function interval_label(hours: number): string {
  if (hours === 1) return texts.hourly;
  if (hours === 24) return texts.daily;
  if (hours === 168) return texts.weekly;
  return texts.every(hours);
}

// The interval the control shows: never below what the service allows.
export function shown_interval(settings: Pick<WatchSettings, "intervalHours" | "minIntervalHours">): number {
  return Math.max(settings.intervalHours, settings.minIntervalHours);
}

// The choices of "How often": the usual intervals the service allows (with none left, the
// smallest it allows). An interval chosen elsewhere that the list lacks (12 h, say) is offered as
// a choice of its own, so the control always shows what is in force.
export function interval_options(
  settings: Pick<WatchSettings, "intervalHours" | "minIntervalHours">,
): { value: string; label: string }[] {
  const min = settings.minIntervalHours;
  const hours: number[] = INTERVALS.filter((h) => h >= min);
  if (hours.length === 0) hours.push(min);
  const shown = shown_interval(settings);
  if (!hours.includes(shown)) {
    hours.push(shown);
    hours.sort((a, b) => a - b);
  }
  return hours.map((h) => ({ value: String(h), label: interval_label(h) }));
}

export interface Schedule {
  // The time of the next scan while monitoring is on and one is planned; otherwise null, and the
  // page says monitoring is off.
  readonly nextRunAt: string | null;
  readonly lastRunAt: string | null;
  readonly limit: string;
}

export function schedule(settings: WatchSettings): Schedule {
  return {
    nextRunAt: settings.enabled && instant(settings.nextRunAt) !== null ? settings.nextRunAt : null,
    lastRunAt: instant(settings.lastRunAt) !== null ? settings.lastRunAt : null,
    limit: settings.minIntervalHours === 1 ? texts.atMostHourly : texts.atMostEvery(settings.minIntervalHours),
  };
}

// The leak-source letter an event asks for, on the letters page. The leak date is the UTC date of
// the find, whatever offset the time was written with.
export function letter_link(event: Pick<WatchEvent, "letter" | "discoveredAt">): string | null {
  if (event.letter === null) return null;
  const query = new URLSearchParams({
    kind: "leak_source",
    company: event.letter.company,
    reference: event.letter.reference,
    leakedTo: event.letter.leakedTo,
  });
  const at = instant(event.discoveredAt);
  if (at !== null) query.set("leakedOn", new Date(at).toISOString().slice(0, 10));
  return `/letters?${query.toString()}`;
}

export const show_mark_all = (unread: number | undefined) => unread !== undefined && unread > 0;
