// The mail finder benchmark's floor: the same rows the finder draws, written as plain markup in one
// go, the way a page without any framework would draw a list whose texts it knows. Working out the
// texts (the same view model over the same findings) is done beforehand, outside the timed part;
// `prepare` and `draw` together are the floor that does that work too. bench/web/mail_finder.mjs
// bundles it into the program's page (as window.__finder_floor) and checks that what it draws is,
// element for element, what the finder drew.
import type { MailFinding } from "../../web/src/contract/records";
import { DELETION_DIRECTORY } from "../../web/src/pages/connections/deletion_directory";
import { KIND_LABELS, texts } from "../../web/src/pages/connections/texts";
import {
  type FinderFilter,
  type ServiceRow,
  deletion_action,
  row_summary,
  service_rows,
  status_action,
} from "../../web/src/pages/connections/view_model";

const escape = (text: string) =>
  text.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));

const button = (label: string, variant: string, title: string | null) =>
  `<button type="button" class="lm-button lm-button--${variant} lm-button--small"${title === null ? "" : ` title="${escape(title)}"`}>${escape(label)}</button>`;

// What one row shows, every text worked out.
interface RowTexts {
  readonly index: number;
  readonly total: number;
  readonly domain: string;
  readonly open: boolean;
  readonly badges: readonly { tone: string; label: string }[];
  readonly summary: string;
  readonly deletion: { label: string; tooltip: string | null };
  readonly next: string;
}

// The rows `first` to `first + count` of the filter's list, with their texts.
function prepare(findings: readonly MailFinding[], filter: FinderFilter, first: number, count: number, now: number): RowTexts[] {
  const rows = service_rows(findings, filter, DELETION_DIRECTORY, now);
  const end = Math.min(rows.length, first + count);
  const texts_: RowTexts[] = [];
  for (let i = first; i < end; i++) {
    const row: ServiceRow = rows[i]!;
    const badges = row.kinds.map((kind) => KIND_LABELS[kind]);
    texts_.push({
      index: i,
      total: rows.length,
      domain: row.domain,
      open: row.open,
      badges: row.unused ? [...badges, { tone: "attention", label: texts.unusedBadge }] : badges,
      summary: row_summary(row, now),
      deletion: deletion_action(row),
      next: status_action(row).label,
    });
  }
  return texts_;
}

// The rows as the list element that holds them: one piece of markup.
function draw(rows: readonly RowTexts[]): HTMLUListElement {
  let markup = "";
  for (const row of rows) {
    markup +=
      `<li class="lm-finder-row${row.open ? "" : " lm-finder-row--closed"}" data-index="${row.index}" aria-posinset="${row.index + 1}" aria-setsize="${row.total}">` +
      `<div class="lm-grow lm-stack lm-finder-row__body"><div class="lm-row"><span class="lm-connections-row__title">${escape(row.domain)}</span>` +
      row.badges.map((badge) => `<span class="lm-badge lm-badge--${badge.tone}">${escape(badge.label)}</span>`).join("") +
      `</div><p class="lm-muted">${escape(row.summary)}</p></div>` +
      `<div class="lm-row lm-finder-row__actions">${button(texts.giveAddress, "secondary", null)}${button(row.deletion.label, "secondary", row.deletion.tooltip)}` +
      `${button(row.next, row.open ? "secondary" : "ghost", null)}</div></li>`;
  }
  const list = document.createElement("ul");
  list.className = "lm-list lm-finder";
  list.innerHTML = markup;
  return list;
}

// How many rows the filter shows in all (outside the timed part).
function row_count(findings: readonly MailFinding[], filter: FinderFilter, now: number): number {
  return service_rows(findings, filter, DELETION_DIRECTORY, now).length;
}

(window as unknown as { __finder_floor: unknown }).__finder_floor = { prepare, draw, row_count };
