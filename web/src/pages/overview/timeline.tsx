// A list of dated events, newest first, under one heading per day.
import { format_date_time } from "../../frame/format";
import { texts } from "./texts";
import { timeline_days, type TimelineEntry } from "./view_model";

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
                <span className="lm-grow">{entry.title}</span>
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
