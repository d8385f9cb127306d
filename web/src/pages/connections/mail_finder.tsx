// "Found in your mail": the services that have one of the user's addresses, grouped by domain,
// with the way to delete each account or to give the service its own Zedove address.
//
// A mailbox can name hundreds of services, and each row carries three buttons, so the list draws
// only the rows in and near the window; the rest is space of their measured (or estimated)
// height. Every drawn row says where it stands in the whole list (aria-posinset of
// aria-setsize), the row with the keyboard focus and its neighbours are always drawn, so Tab and
// Shift+Tab walk through every row in order, and printing draws them all.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { type FocusEvent, memo, type RefObject, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { MailFinding } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, EmptyState, InlineError, SegmentedControl, Skeleton } from "../../ui";
import { DELETION_DIRECTORY } from "./deletion_directory";
import { findings_query } from "./queries";
import { FILTERS, KIND_LABELS, texts } from "./texts";
import {
  type FinderFilter,
  type ServiceRow,
  canary_link,
  deletion_action,
  row_summary,
  service_rows,
  status_action,
} from "./view_model";

interface RowState {
  readonly pending: boolean;
  readonly error: string | null;
  readonly linkFailed: boolean;
}
const IDLE: RowState = { pending: false, error: null, linkFailed: false };

interface RowHandlers {
  readonly onAddress: (domain: string) => void;
  readonly onOpen: (domain: string, url: string) => void;
  readonly onStatus: (row: ServiceRow, status: "open" | "done") => void;
}

// One row is plain markup; the list holds the hooks, so five hundred rows cost five hundred
// elements' worth of work and no more.
const ServiceRowView = memo(function ServiceRowView({
  row,
  index,
  total,
  now,
  state,
  on,
}: {
  row: ServiceRow;
  index: number;
  total: number;
  now: number;
  state: RowState;
  on: RowHandlers;
}) {
  const next = status_action(row);
  const deletion = deletion_action(row);
  return (
    <li
      className={`lm-finder-row${row.open ? "" : " lm-finder-row--closed"}`}
      data-index={index}
      aria-posinset={index + 1}
      aria-setsize={total}
    >
      <div className="lm-grow lm-stack lm-finder-row__body">
        <div className="lm-row">
          <span className="lm-connections-row__title">{row.domain}</span>
          {row.kinds.map((kind) => (
            <Badge key={kind} tone={KIND_LABELS[kind].tone}>
              {KIND_LABELS[kind].label}
            </Badge>
          ))}
          {row.unused && <Badge tone="attention">{texts.unusedBadge}</Badge>}
        </div>
        <p className="lm-muted">{row_summary(row, now)}</p>
        {state.error !== null && <InlineError>{state.error}</InlineError>}
        {state.linkFailed && <InlineError>{texts.linkFailed}</InlineError>}
      </div>
      <div className="lm-row lm-finder-row__actions">
        <Button size="small" onClick={() => on.onAddress(row.domain)}>
          {texts.giveAddress}
        </Button>
        <Button size="small" title={deletion.tooltip ?? undefined} onClick={() => on.onOpen(row.domain, deletion.url)}>
          {deletion.label}
        </Button>
        <Button
          size="small"
          variant={row.open ? "secondary" : "ghost"}
          loading={state.pending}
          onClick={() => on.onStatus(row, next.status)}
        >
          {next.label}
        </Button>
      </div>
    </li>
  );
});

// A row before it has been drawn: one line of title and badges, one of text, the buttons beside
// them (the measured heights replace it as rows are drawn).
const ESTIMATED_ROW_PX = 76;
// Drawn beyond the window's edges, so a short scroll shows rows that are already there.
const OVERSCAN_PX = 800;
// At least this many rows are drawn from the first one in view.
const MIN_ROWS = 24;
// Rows drawn on each side of the row that has the keyboard focus.
const FOCUS_REACH = 2;

export interface RowRange {
  readonly start: number;
  readonly end: number;
}

// The rows to draw: those that overlap the window grown by OVERSCAN_PX on both sides (`view` in
// the list's own coordinates, from its top edge), at least MIN_ROWS from the first, and those
// around `focus`. `offsets` holds each row's top and, last, the list's height.
export function row_range(
  offsets: readonly number[],
  view: { top: number; bottom: number },
  focus: number | null,
): RowRange {
  const count = offsets.length - 1;
  const top = view.top - OVERSCAN_PX;
  const bottom = view.bottom + OVERSCAN_PX;
  // The first row whose bottom edge lies below `top`.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= top) lo = mid + 1;
    else hi = mid;
  }
  let start = Math.min(lo, Math.max(0, count - MIN_ROWS));
  let end = start;
  while (end < count && (offsets[end]! < bottom || end - start < MIN_ROWS)) end++;
  if (focus !== null && focus < count) {
    start = Math.min(start, Math.max(0, focus - FOCUS_REACH));
    end = Math.max(end, Math.min(count, focus + FOCUS_REACH + 1));
  }
  return { start, end };
}

function row_offsets(rows: readonly ServiceRow[], heights: ReadonlyMap<string, number>): number[] {
  const offsets = new Array<number>(rows.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < rows.length; i++) {
    offsets[i + 1] = offsets[i]! + (heights.get(rows[i]!.domain) ?? ESTIMATED_ROW_PX);
  }
  return offsets;
}

// The part of the window the list covers, in the list's coordinates. Whatever scrolls the page,
// the window is what the user sees.
function visible_part(list: HTMLElement): { top: number; bottom: number } {
  const box = list.getBoundingClientRect();
  return { top: -box.top, bottom: window.innerHeight - box.top };
}

function use_row_window(rows: readonly ServiceRow[], list: RefObject<HTMLUListElement | null>) {
  // Heights of rows drawn so far, by domain; kept across filters.
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [focus, setFocus] = useState<number | null>(null);
  const [printing, setPrinting] = useState(false);
  const [view, setView] = useState({ top: 0, bottom: typeof window === "undefined" ? 0 : window.innerHeight });
  // `measured` counts the changes of `heights`, which the memo cannot see.
  const offsets = useMemo(() => row_offsets(rows, heights.current), [rows, measured]);
  const range = printing ? { start: 0, end: rows.length } : row_range(offsets, view, focus);

  // Follow the window: any scroll (of the page's scrolling area or the window) and any resize.
  useEffect(() => {
    let frame = 0;
    const update = () => {
      frame = 0;
      const element = list.current;
      if (element === null) return;
      const next = visible_part(element);
      setView((old) => (old.top === next.top && old.bottom === next.bottom ? old : next));
    };
    const schedule = () => {
      if (frame === 0) frame = window.requestAnimationFrame(update);
    };
    update();
    document.addEventListener("scroll", schedule, { capture: true, passive: true });
    window.addEventListener("resize", schedule);
    const print = () => setPrinting(true);
    const printed = () => setPrinting(false);
    window.addEventListener("beforeprint", print);
    window.addEventListener("afterprint", printed);
    return () => {
      if (frame !== 0) window.cancelAnimationFrame(frame);
      document.removeEventListener("scroll", schedule, { capture: true });
      window.removeEventListener("resize", schedule);
      window.removeEventListener("beforeprint", print);
      window.removeEventListener("afterprint", printed);
    };
  }, [list]);

  // Learn the heights of the rows just drawn (a width change or a new error line moves them), and
  // where the list now lies in the window.
  useLayoutEffect(() => {
    const element = list.current;
    if (element === null) return;
    const next = visible_part(element);
    setView((old) => (old.top === next.top && old.bottom === next.bottom ? old : next));
    let changed = false;
    for (const item of element.children) {
      const index = Number((item as HTMLElement).dataset.index);
      const row = rows[index];
      const height = (item as HTMLElement).offsetHeight;
      if (row === undefined || height <= 0 || heights.current.get(row.domain) === height) continue;
      heights.current.set(row.domain, height);
      changed = true;
    }
    if (changed) setMeasured((n) => n + 1);
  });

  const on_focus = (event: FocusEvent<HTMLUListElement>) => {
    const item = (event.target as Element).closest("[data-index]");
    if (item !== null) setFocus(Number((item as HTMLElement).dataset.index));
  };
  const on_blur = (event: FocusEvent<HTMLUListElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocus(null);
  };
  return {
    range,
    before: offsets[range.start]!,
    after: offsets[rows.length]! - offsets[range.end]!,
    on_focus,
    on_blur,
  };
}

export function FinderList({ findings, filter, now }: { findings: readonly MailFinding[]; filter: FinderFilter; now: number }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const rows = useMemo(() => service_rows(findings, filter, DELETION_DIRECTORY, now), [findings, filter, now]);
  const [states, setStates] = useState<ReadonlyMap<string, RowState>>(() => new Map());
  const list = useRef<HTMLUListElement>(null);
  const shown = use_row_window(rows, list);
  const on = useMemo<RowHandlers>(() => {
    const set = (domain: string, change: Partial<RowState>) =>
      setStates((old) => new Map(old).set(domain, { ...(old.get(domain) ?? IDLE), ...change }));
    return {
      onAddress: (domain) => void navigate(canary_link(domain)),
      onOpen: (domain, url) => {
        set(domain, { linkFailed: false });
        shell.openUrl(url).catch(() => set(domain, { linkFailed: true }));
      },
      // Every finding of the row at once; the row's error is the last update's.
      onStatus: (row, status) => {
        set(row.domain, { pending: true });
        Promise.all(
          row.findings.map((f) =>
            call_route_ui(routes["connections.findings.update"], { params: { id: f.id }, body: { status } }),
          ),
        )
          .then(
            () => set(row.domain, { pending: false, error: null }),
            (error: unknown) => set(row.domain, { pending: false, error: error_text(error) }),
          )
          .finally(() => void client.invalidateQueries({ queryKey: keys.findings }));
      },
    };
  }, [client, navigate]);
  if (findings.length === 0) return <EmptyState title={texts.nothingTitle} description={texts.nothingText} />;
  if (rows.length === 0) return <EmptyState title={texts.emptyViewTitle} description={texts.emptyViewText} />;
  const { start, end } = shown.range;
  return (
    <ul
      ref={list}
      className="lm-list lm-finder"
      style={{ paddingTop: shown.before, paddingBottom: shown.after }}
      onFocus={shown.on_focus}
      onBlur={shown.on_blur}
    >
      {rows.slice(start, end).map((row, i) => (
        <ServiceRowView
          key={row.domain}
          row={row}
          index={start + i}
          total={rows.length}
          now={now}
          state={states.get(row.domain) ?? IDLE}
          on={on}
        />
      ))}
    </ul>
  );
}

export function MailFinder() {
  const findings = useQuery(findings_query);
  const [filter, setFilter] = useState<FinderFilter>("all");
  const now = use_now(60_000);
  return (
    <section className="lm-section" aria-labelledby="lm-finder">
      <h2 id="lm-finder">{texts.finder}</h2>
      <p className="lm-muted">{texts.finderText}</p>
      <div className="lm-row lm-finder__filters">
        <span className="lm-muted">{texts.show}</span>
        <SegmentedControl label={texts.show} options={FILTERS} value={filter} onChange={setFilter} />
      </div>
      {findings.isError ? (
        <InlineError>{error_text(findings.error)}</InlineError>
      ) : findings.data === undefined ? (
        <Skeleton width="100%" height={160} />
      ) : (
        <FinderList findings={findings.data.findings} filter={filter} now={now} />
      )}
    </section>
  );
}
