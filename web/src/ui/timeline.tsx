// A list of dated events, newest first, under one heading per day.
import { format_date_time } from "./base/format";
import { keep_terms_whole } from "./terms_whole";
import { texts } from "./texts";
import "./timeline.css";

export type EntryTone = "exposed" | "protected" | "attention" | "verified" | "neutral";

export interface TimelineEntry {
  readonly id: string;
  readonly at: number;
  readonly title: string;
  readonly tone: EntryTone;
  readonly meta?: string;
}

export interface TimelineDay {
  readonly key: string;
  readonly heading: string;
  readonly entries: readonly (TimelineEntry & { readonly time: string })[];
}

const dayHeading = new Intl.DateTimeFormat("en-US", { weekday: "short", month: "short", day: "numeric" });
const clockTime = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

function local_day(ms: number): string {
  const date = new Date(ms);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

// Entries newest first, under one heading per local calendar day.
export function timeline_days(entries: readonly TimelineEntry[], now: number): TimelineDay[] {
  const today = local_day(now);
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const yesterday = local_day(midnight.getTime() - 1);
  const days: { key: string; heading: string; entries: (TimelineEntry & { time: string })[] }[] = [];
  for (const entry of [...entries].sort((a, b) => b.at - a.at)) {
    const key = local_day(entry.at);
    let day = days[days.length - 1];
    if (day === undefined || day.key !== key) {
      const heading = key === today ? texts.today : key === yesterday ? texts.yesterday : dayHeading.format(entry.at);
      day = { key, heading, entries: [] };
      days.push(day);
    }
    day.entries.push({ ...entry, time: clockTime.format(entry.at) });
  }
  return days;
}

export interface TimelineProps {
  entries: readonly TimelineEntry[];
  emptyText?: string;
  now?: number;
}

export function Timeline({ entries, emptyText = texts.timelineEmpty, now = Date.now() }: TimelineProps) {
  if (entries.length === 0) return <p className="lm-muted">{emptyText}</p>;
  return (
    <div className="lm-timeline">
      {timeline_days(entries, now).map((day) => (
        <section key={day.key} className="lm-timeline__day">
          <h3 className="lm-timeline__heading">{day.heading}</h3>
          <ul className="lm-list">
            {day.entries.map((entry) => (
              <li key={entry.id} className="lm-timeline__entry">
                <span className={`lm-timeline__dot lm-timeline__dot--${entry.tone}`} aria-hidden="true" />
                <span className="lm-grow">{keep_terms_whole(entry.title)}</span>
                {entry.meta !== undefined && <span className="lm-timeline__meta lm-engraved">{entry.meta}</span>}
                <time className="lm-muted" dateTime={new Date(entry.at).toISOString()} title={format_date_time(new Date(entry.at).toISOString())}>
                  {entry.time}
                </time>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
