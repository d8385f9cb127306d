// Dates and numbers as the interface shows them ("en-US"). Service times are parsed as instants,
// never compared or shown as the text they arrived in.
const dateTime = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" });
const date = new Intl.DateTimeFormat("en-US", { dateStyle: "medium" });
const relative = new Intl.RelativeTimeFormat("en-US", { numeric: "auto" });

export function instant(time: string | null | undefined): number | null {
  if (time === null || time === undefined) return null;
  const ms = Date.parse(time);
  return Number.isNaN(ms) ? null : ms;
}

export function format_date_time(time: string): string {
  const ms = instant(time);
  return ms === null ? "" : dateTime.format(ms);
}

export function format_date(time: string): string {
  const ms = instant(time);
  return ms === null ? "" : date.format(ms);
}

// Half-way values round away from zero in both directions, so 90 minutes ago reads "2 hours ago"
// just as 90 minutes ahead reads "in 2 hours" (Math.round alone would say "1 hour ago").
const round = (value: number) => Math.sign(value) * Math.round(Math.abs(value));

export function relative_time(time: string, now: number = Date.now()): string {
  const ms = instant(time);
  if (ms === null) return "";
  const minutes = (ms - now) / 60_000;
  const size = Math.abs(minutes);
  if (size < 1) return "just now";
  if (size < 60) return relative.format(round(minutes), "minute");
  const hours = minutes / 60;
  if (Math.abs(hours) < 24) return relative.format(round(hours), "hour");
  const days = hours / 24;
  if (Math.abs(days) < 7) return relative.format(round(days), "day");
  const weeks = days / 7;
  if (Math.abs(weeks) < 4) return relative.format(round(weeks), "week");
  return date.format(ms);
}

// A day that is a date, not an instant (a breach date, the day of a leak): the service writes
// it as a calendar date or as midnight UTC, so it is shown in UTC. In local time, west of
// Greenwich, 2024-03-01 would read Feb 29.
const day = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeZone: "UTC" });

export function format_day(text: string | null | undefined): string {
  if (text === null || text === undefined) return "";
  const ms = Date.parse(/^\d{4}-\d{2}-\d{2}$/.test(text) ? `${text}T00:00:00Z` : text);
  return Number.isNaN(ms) ? "" : day.format(ms);
}

const count = new Intl.NumberFormat("en-US");

// A count with its noun in the right number: "1 backup code", "2 backup codes", "1,200 items".
export function plural(n: number, one: string, many: string): string {
  return `${count.format(n)} ${n === 1 ? one : many}`;
}
