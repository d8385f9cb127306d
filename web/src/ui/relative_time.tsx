// A time shown relative to now ("3 hours ago"), with the full date and time as its tooltip.
import { format_date_time, relative_time } from "./base/format";

export function RelativeTime({ time, now }: { time: string; now: number }) {
  return (
    <time dateTime={time} title={format_date_time(time)}>
      {relative_time(time, now)}
    </time>
  );
}
