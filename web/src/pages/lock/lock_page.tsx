// The Lock page: the incident plan, from "something went wrong" to "safe again".
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Link } from "react-router";

import { call_route_ui } from "../../contract/call";
import type { Incident } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { format_date } from "../../ui/base/format";
import { keys } from "../../frame/query_keys";
import { Badge, Button, ExternalLink, InlineError, Skeleton } from "../../ui";
import { type LockStepKey, STEPS, texts } from "./texts";
import { progress, start_found_open_incident, step_buttons, type StepStatus } from "./view_model";

type LockReply = { incident: Incident | null };

function StartLock({ onStart, starting }: { onStart: () => void; starting: boolean }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <section className="lm-section lm-lock__panel lm-stack">
      <p>{texts.note}</p>
      {confirming ? (
        <div className="lm-row">
          <Button variant="danger" loading={starting} onClick={onStart}>
            {texts.startNow}
          </Button>
          <Button variant="ghost" disabled={starting} onClick={() => setConfirming(false)}>
            {texts.cancel}
          </Button>
        </div>
      ) : (
        <div className="lm-row">
          <Button variant="primary" onClick={() => setConfirming(true)}>
            {texts.somethingWrong}
          </Button>
        </div>
      )}
    </section>
  );
}

function Step({
  number,
  stepKey,
  status,
  busy,
  onStatus,
}: {
  number: number;
  stepKey: LockStepKey;
  status: StepStatus;
  busy: boolean;
  onStatus: (status: StepStatus) => void;
}) {
  const step = STEPS[stepKey];
  return (
    <li className={`lm-lock__step lm-lock__step--${status}`}>
      <span className="lm-lock__number" aria-hidden="true">
        {number}
      </span>
      <div className="lm-grow lm-lock__step-body">
        <h3>
          <span className="lm-visually-hidden">{number}. </span>
          {step.title}
        </h3>
        <p className="lm-muted">{step.text}</p>
        {step.action?.kind === "route" && <Link to={step.action.to}>{step.action.label}</Link>}
        {step.action?.kind === "web" && <ExternalLink href={step.action.href}>{step.action.label}</ExternalLink>}
      </div>
      <div className="lm-row lm-lock__step-buttons">
        {step_buttons(status).map((button) => (
          <Button
            key={button.label}
            size="small"
            variant={button.label === "done" ? "secondary" : "ghost"}
            disabled={busy}
            onClick={() => onStatus(button.status)}
          >
            {texts[button.label]}
          </Button>
        ))}
      </div>
    </li>
  );
}

function ActiveIncident({ incident }: { incident: Incident }) {
  const client = useQueryClient();
  const update = useMutation({
    mutationFn: ({ key, status }: { key: LockStepKey; status: StepStatus }) =>
      call_route_ui(routes["lock.steps.update"], { params: { id: incident.id, key }, body: { status } }),
    onSuccess: (reply) => client.setQueryData<LockReply>(keys.lock, { incident: reply }),
  });
  const finish = useMutation({
    mutationFn: (outcome: "completed" | "cancelled") =>
      call_route_ui(routes["lock.finish"], { params: { id: incident.id }, body: { outcome } }),
    onSuccess: () => {
      client.setQueryData<LockReply>(keys.lock, { incident: null });
      void client.invalidateQueries({ queryKey: keys.watchSettings });
    },
  });
  const p = progress(incident);
  return (
    <>
      <section className="lm-section lm-lock__panel lm-stack">
        <div className="lm-row">
          <p className="lm-lock__handled lm-grow">{texts.handled(p.handled, p.total)}</p>
          <Badge tone="attention">{texts.activeSince(format_date(incident.startedAt))}</Badge>
        </div>
        <div
          className="lm-lock__bar"
          role="progressbar"
          aria-label={texts.progress}
          aria-valuemin={0}
          aria-valuemax={p.total}
          aria-valuenow={p.handled}
        >
          <div className="lm-lock__bar-fill" style={{ width: p.width }} />
        </div>
        {incident.monitoringBoostUntil !== null && (
          <p className="lm-muted">{texts.boostUntil(format_date(incident.monitoringBoostUntil))}</p>
        )}
      </section>
      <ol className="lm-list lm-section lm-lock__steps">
        {incident.steps.map((step, index) => (
          <Step
            key={step.key}
            number={index + 1}
            stepKey={step.key}
            status={step.status}
            busy={update.isPending && update.variables?.key === step.key}
            onStatus={(status) => update.mutate({ key: step.key, status })}
          />
        ))}
      </ol>
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
      <section className="lm-section lm-row">
        <Button
          variant="primary"
          loading={finish.isPending && finish.variables === "completed"}
          disabled={finish.isPending}
          onClick={() => finish.mutate("completed")}
        >
          {texts.safeAgain}
        </Button>
        <Button
          variant="ghost"
          loading={finish.isPending && finish.variables === "cancelled"}
          disabled={finish.isPending}
          onClick={() => finish.mutate("cancelled")}
        >
          {texts.mistake}
        </Button>
      </section>
      {finish.isError && <InlineError>{error_text(finish.error)}</InlineError>}
    </>
  );
}

export function LockPage() {
  const client = useQueryClient();
  const lock = useQuery({ queryKey: keys.lock, queryFn: () => call_route_ui(routes["lock.active"]) });
  const start = useMutation({
    mutationFn: () => call_route_ui(routes["lock.start"]),
    onSuccess: (reply) => {
      client.setQueryData<LockReply>(keys.lock, { incident: reply });
      void client.invalidateQueries({ queryKey: keys.watchSettings });
      void client.invalidateQueries({ queryKey: keys.scan });
    },
    // Another window or device opened an incident meanwhile: show that one.
    onError: (error) => {
      if (start_found_open_incident(error)) void client.invalidateQueries({ queryKey: keys.lock });
    },
  });
  let content;
  if (lock.isError) content = <InlineError>{error_text(lock.error)}</InlineError>;
  else if (lock.data === undefined) content = <Skeleton width="100%" height={200} />;
  else if (lock.data.incident === null) content = <StartLock onStart={() => start.mutate()} starting={start.isPending} />;
  else content = <ActiveIncident incident={lock.data.incident} />;
  return (
    <div className="lm-page lm-lock">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
      {content}
    </div>
  );
}
