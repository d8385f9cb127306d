// What the Inbox page shows, worked out from the program's inbox records.
import type { BadgeTone } from "../../ui";
import type { InboxListItem, InboxMessage, InboxPage, MessageAddress } from "./calls";
import { texts } from "./texts";

// The older page after these: asked below the smallest UID of the last page, only while that page
// says more exist and holds messages.
export function next_before_uid(pages: readonly InboxPage[]): number | null {
  const last = pages.at(-1);
  if (last === undefined || !last.hasMore || last.messages.length === 0) return null;
  return Math.min(...last.messages.map((m) => m.uid));
}

const time = new Intl.DateTimeFormat("en-US", { timeStyle: "short" });
const monthDay = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const medium = new Intl.DateTimeFormat("en-US", { dateStyle: "medium" });
const mediumShort = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" });

const parse = (date: string | null) => {
  if (date === null) return null;
  const ms = Date.parse(date);
  return Number.isNaN(ms) ? null : new Date(ms);
};

// A row's date: the time today, month and day this year, else the medium date.
export function list_date(date: string | null, now: Date = new Date()): string {
  const d = parse(date);
  if (d === null) return "";
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return time.format(d);
  }
  if (d.getFullYear() === now.getFullYear()) return monthDay.format(d);
  return medium.format(d);
}

export const sender = (from: MessageAddress) => from.name || from.address || texts.unknownSender;

export function row_hidden_text(item: InboxListItem): string {
  const parts = [
    item.seen ? null : "Unread",
    item.hasAttachments ? "Has attachments" : null,
    item.listUnsubscribe ? "Newsletter" : null,
  ].filter((part) => part !== null);
  return parts.map((part) => `, ${part}`).join("");
}

export function format_size(bytes: number): string {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const one_recipient = (a: MessageAddress) => (a.name ? `${a.name} <${a.address}>` : a.address);

export function recipients(list: readonly MessageAddress[]): string {
  const [first] = list;
  if (first === undefined) return texts.noVisibleRecipient;
  return list.length > 1 ? `${one_recipient(first)} and ${list.length - 1} more` : one_recipient(first);
}

export function meta_line(message: Pick<InboxMessage, "to" | "cc" | "date">): string {
  let line = `To ${recipients(message.to)}`;
  if (message.cc.length > 0) line += `, copy to ${recipients(message.cc)}`;
  const d = parse(message.date);
  if (d !== null) line += ` · ${mediumShort.format(d)}`;
  return line;
}

export function from_claims_text(claims: string, address: string): string {
  const at = address.lastIndexOf("@");
  const domain = at >= 0 ? address.slice(at + 1).toLowerCase() : "";
  return domain === ""
    ? `The name says ${claims}, but the address isn’t from there`
    : `The name says ${claims}, but it was sent from ${domain}`;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function notes(message: InboxMessage): { text: string; tone: BadgeTone }[] {
  const out: { text: string; tone: BadgeTone }[] = [];
  if (message.canary !== null) out.push({ text: `Sent to your Zedove address for ${message.canary.label}`, tone: "verified" });
  const misleading = message.links.filter((l) => l.misleading).length;
  if (misleading === 1) out.push({ text: "1 link goes somewhere other than its text says", tone: "exposed" });
  else if (misleading > 1) out.push({ text: `${misleading} links go somewhere other than their text says`, tone: "exposed" });
  const finding = message.finding;
  if (finding?.kind === "broker") out.push({ text: `From a data broker (${finding.domain})`, tone: "attention" });
  if (finding?.kind === "securityAlert") out.push({ text: `Security mail from ${finding.domain}`, tone: "attention" });
  if (finding?.kind === "account") out.push({ text: `Sign-up mail from ${finding.domain}`, tone: "neutral" });
  if (message.trackersBlocked > 0) {
    out.push({ text: `${counted(message.trackersBlocked, "tracker", "trackers")} blocked`, tone: "protected" });
  }
  if (message.remoteImagesBlocked > 0) {
    out.push({ text: `${counted(message.remoteImagesBlocked, "remote image", "remote images")} blocked`, tone: "protected" });
  }
  if (finding?.kind === "newsletter") {
    out.push({ text: message.unsubscribe ? "Newsletter · Unsubscribe link" : "Newsletter", tone: "neutral" });
  } else if (message.unsubscribe) {
    out.push({ text: "Unsubscribe link", tone: "neutral" });
  }
  if (message.inlineImages > 0) {
    out.push({ text: `${counted(message.inlineImages, "attached picture", "attached pictures")} not shown`, tone: "neutral" });
  }
  return out;
}

// The frame loads only a view page of the program's own mail-view scheme.
export function frame_source(frameUrl: string | null): string | null {
  return frameUrl !== null && /^lmmail:\/\/localhost\/[0-9a-f]{32}$/.test(frameUrl) ? frameUrl : null;
}

// The row a key moves to from `index` in a list of `count` rows; null for a key that moves nothing.
export function key_target(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(count - 1, index + 1);
    case "ArrowUp":
      return Math.max(0, index - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// The frame's height: 62% of the window, in the interface's scaled pixels.
export const frame_height = (windowHeight: number, scale: number) => Math.round((windowHeight * 0.62) / (scale > 0 ? scale : 1));
