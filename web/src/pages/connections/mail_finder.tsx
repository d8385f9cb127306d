// "Found in your mail": the services that have one of the user's addresses, grouped by domain,
// with the way to delete each account or to give the service its own Zedove address.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { memo, useMemo, useState } from "react";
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
  now,
  state,
  on,
}: {
  row: ServiceRow;
  now: number;
  state: RowState;
  on: RowHandlers;
}) {
  const next = status_action(row);
  const deletion = deletion_action(row);
  return (
    <li className={`lm-finder-row${row.open ? "" : " lm-finder-row--closed"}`}>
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

export function FinderList({ findings, filter, now }: { findings: readonly MailFinding[]; filter: FinderFilter; now: number }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const rows = useMemo(() => service_rows(findings, filter, DELETION_DIRECTORY, now), [findings, filter, now]);
  const [states, setStates] = useState<ReadonlyMap<string, RowState>>(() => new Map());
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
  return (
    <ul className="lm-list lm-finder">
      {rows.map((row) => (
        <ServiceRowView key={row.domain} row={row} now={now} state={states.get(row.domain) ?? IDLE} on={on} />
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
