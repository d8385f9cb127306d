// Zidade: removal requests at people-search sites and elsewhere, tracked through their steps with
// reminders to check again, and the table of the sites the service knows.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { Broker, Removal } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import {
  Badge,
  Button,
  Card,
  EmptyState,
  ExternalLink,
  type Figure,
  Figures,
  InlineError,
  SelectField,
  Skeleton,
  TextField,
} from "../../ui";
import { STATUS, texts } from "./texts";
import { can_add, is_due, jurisdictions, status_line, STEP_LABELS, steps, where_line, type Step } from "./view_model";

function RemovalFigures({ stats }: { stats: { active: number; removed: number; reappeared: number; dueForRecheck: number } }) {
  const figures = [
    { value: stats.active, label: texts.active },
    { value: stats.removed, label: texts.removed, tone: "verified" },
    { value: stats.reappeared, label: texts.reappeared, tone: stats.reappeared > 0 ? "exposed" : undefined },
    { value: stats.dueForRecheck, label: texts.dueForRecheck },
  ] satisfies Figure[];
  return <Figures figures={figures} />;
}

function AddRemoval({ brokers }: { brokers: readonly Broker[] | undefined }) {
  const client = useQueryClient();
  const [brokerId, setBrokerId] = useState("");
  const [label, setLabel] = useState("");
  const add = useMutation({
    mutationFn: () =>
      call_route_ui(routes["reborn.removals.create"], { body: { brokerId: brokerId === "" ? null : brokerId, label } }),
    onSuccess: () => {
      setLabel("");
      void client.invalidateQueries({ queryKey: keys.removals });
    },
  });
  const options = [{ value: "", label: texts.elsewhere }, ...(brokers ?? []).map((b) => ({ value: b.id, label: b.name }))];
  return (
    <section className="lm-section lm-reborn__panel" aria-labelledby="lm-reborn-add">
      <h2 id="lm-reborn-add">{texts.addHeading}</h2>
      <form
        className="lm-reborn__add"
        onSubmit={(event) => {
          event.preventDefault();
          if (can_add(label)) add.mutate();
        }}
      >
        <SelectField label={texts.where} value={brokerId} options={options} onChange={setBrokerId} />
        <TextField
          label={texts.what}
          placeholder={texts.whatPlaceholder}
          maxLength={160}
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
        <div>
          <Button type="submit" variant="primary" disabled={!can_add(label)} loading={add.isPending}>
            {texts.add}
          </Button>
        </div>
      </form>
      {add.isError && <InlineError>{error_text(add.error)}</InlineError>}
    </section>
  );
}

function RemovalCard({ removal }: { removal: Removal }) {
  const client = useQueryClient();
  // The moment the card was first shown: a check that falls due later waits for the next visit.
  const [shownAt] = useState(() => Date.now());
  const due = is_due(removal, shownAt);
  const status = STATUS[removal.status];
  const update = useMutation({
    mutationFn: (step: Step) =>
      call_route_ui(routes["reborn.removals.update"], { params: { id: removal.id }, body: { status: step } }),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: keys.removals });
      void client.invalidateQueries({ queryKey: keys.watchEvents });
    },
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["reborn.removals.delete"], { params: { id: removal.id } }),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.removals }),
  });
  const failure = update.error ?? remove.error ?? null;
  return (
    <Card exposed={removal.status === "reappeared"} data-removal={removal.id}>
      <div className="lm-row">
        <strong className="lm-grow">{removal.label}</strong>
        {due && <Badge tone="attention">{texts.checkNow}</Badge>}
        <Badge tone={status.tone}>{status.label}</Badge>
      </div>
      <p className="lm-muted lm-reborn__line">{where_line(removal)}</p>
      <p className="lm-reborn__line">{status_line(removal, shownAt)}</p>
      <div className="lm-row">
        {removal.broker !== null && (
          <Button size="small" onClick={() => void shell.openUrl(removal.broker!.optOutUrl).catch(() => undefined)}>
            {texts.openOptOut}
          </Button>
        )}
        {steps(removal.status, due).map((step) => (
          <Button
            key={step}
            size="small"
            variant={step === "submitted" || step === "confirmed_removed" ? "primary" : "secondary"}
            disabled={update.isPending}
            onClick={() => update.mutate(step)}
          >
            {STEP_LABELS[step]}
          </Button>
        ))}
        <button type="button" className="lm-link-button" disabled={remove.isPending} onClick={() => remove.mutate()}>
          {texts.delete}
        </button>
      </div>
      {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
    </Card>
  );
}

function Brokers({ brokers }: { brokers: readonly Broker[] | undefined }) {
  return (
    <section className="lm-section lm-reborn__panel" aria-labelledby="lm-reborn-sites">
      <h2 id="lm-reborn-sites">{texts.sitesHeading}</h2>
      {brokers === undefined ? (
        <Skeleton width="100%" height={200} />
      ) : (
        <table className="lm-reborn__table">
          <colgroup>
            <col className="lm-reborn__col-site" />
            <col className="lm-reborn__col-where" />
            <col />
            <col className="lm-reborn__col-recheck" />
            <col className="lm-reborn__col-open" />
          </colgroup>
          <thead>
            <tr>
              <th scope="col">{texts.site}</th>
              <th scope="col">{texts.whereColumn}</th>
              <th scope="col">{texts.howTo}</th>
              <th scope="col">{texts.recheck}</th>
              <th scope="col">
                <span className="lm-visually-hidden">{texts.open}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {brokers.map((broker) => (
              <tr key={broker.id}>
                <td>{broker.name}</td>
                <td>{jurisdictions(broker)}</td>
                <td>{broker.instructions}</td>
                <td className="lm-reborn__whole">{texts.recheckDays(broker.recheckDays)}</td>
                <td className="lm-reborn__whole">
                  <ExternalLink href={broker.optOutUrl}>{texts.open}</ExternalLink>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

export function RebornPage() {
  const removals = useQuery({ queryKey: keys.removals, queryFn: () => call_route_ui(routes["reborn.removals.list"]) });
  const brokers = useQuery({
    queryKey: keys.brokers,
    queryFn: () => call_route_ui(routes["reborn.brokers"]),
    staleTime: Number.POSITIVE_INFINITY,
  });
  let list;
  if (removals.isError) list = <InlineError>{error_text(removals.error)}</InlineError>;
  else if (removals.data === undefined) list = <Skeleton width="100%" height={120} />;
  else if (removals.data.removals.length === 0)
    list = <EmptyState title={texts.noRemovals} description={texts.noRemovalsDescription} />;
  else
    list = (
      <ul className="lm-list lm-stack">
        {removals.data.removals.map((removal) => (
          <RemovalCard key={removal.id} removal={removal} />
        ))}
      </ul>
    );
  return (
    <div className="lm-page lm-reborn">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {removals.data !== undefined && <RemovalFigures stats={removals.data.stats} />}
      <AddRemoval brokers={brokers.data?.brokers} />
      <section className="lm-section" aria-labelledby="lm-reborn-yours">
        <h2 id="lm-reborn-yours">{texts.yourRemovals}</h2>
        {list}
      </section>
      {brokers.isError ? <InlineError>{error_text(brokers.error)}</InlineError> : <Brokers brokers={brokers.data?.brokers} />}
    </div>
  );
}
