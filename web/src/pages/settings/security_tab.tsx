// The Security tab: two-step sign-in with its backup codes, the sessions and the recent security
// activity.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { type FormEvent, useState } from "react";

import { commands } from "../../commands";
import { call_route_ui } from "../../contract/call";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { format_date_time } from "../../ui/base/format";
import { keys } from "../../frame/query_keys";
import { Badge, Button, CopyButton, InlineError, PasswordField, Skeleton, TextField } from "../../ui";
import { QrCode } from "./qr_code";
import { texts } from "./texts";
import { use_two_factor } from "./use_account";
import {
  activity_text,
  backup_codes_text,
  codes_left,
  group_secret,
  needs_check,
  on_since,
  password_and_code_ready,
  six_digits,
} from "./view_model";

// A change of two-step sign-in shows in its panel and, as an event, in the security activity.
function use_two_step_changed() {
  const client = useQueryClient();
  return () => {
    void client.invalidateQueries({ queryKey: keys.twoFactor });
    void client.invalidateQueries({ queryKey: keys.securityActivity });
  };
}

type Step =
  | { step: "idle" }
  | { step: "password" }
  | { step: "confirm"; action: "disable" | "regenerate" }
  | { step: "scan"; secret: string; uri: string }
  | { step: "codes"; codes: string[] };

function Idle({ onStep }: { onStep: (step: Step) => void }) {
  const status = use_two_factor();
  if (status.isError) return <InlineError>{error_text(status.error)}</InlineError>;
  if (status.data === undefined) return <Skeleton width="100%" height={96} />;
  if (!status.data.enabled) {
    return (
      <div className="lm-stack">
        <p className="lm-row">
          <Badge>{texts.off}</Badge>
        </p>
        <p className="lm-muted">{texts.offText}</p>
        <div className="lm-row">
          <Button variant="primary" onClick={() => onStep({ step: "password" })}>
            {texts.turnOnTwoStep}
          </Button>
        </div>
      </div>
    );
  }
  const left = codes_left(status.data.recoveryCodesLeft);
  return (
    <div className="lm-stack">
      <p className="lm-row">
        <Badge tone="protected">{texts.on}</Badge>
      </p>
      <p>{on_since(status.data.enabledAt)}</p>
      <p className={left.attention ? "lm-settings__attention" : "lm-muted"}>{left.text}</p>
      <div className="lm-row">
        <Button size="small" onClick={() => onStep({ step: "confirm", action: "regenerate" })}>
          {texts.newBackupCodes}
        </Button>
        <Button variant="ghost" onClick={() => onStep({ step: "confirm", action: "disable" })}>
          {texts.turnOff}
        </Button>
      </div>
    </div>
  );
}

function PasswordStep({ onStep }: { onStep: (step: Step) => void }) {
  const [password, setPassword] = useState("");
  const setup = useMutation({
    mutationFn: () => call_route_ui(routes["auth.2fa.setup"], { body: { password } }),
    onSuccess: (reply) => onStep({ step: "scan", secret: reply.secret, uri: reply.otpauthUri }),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (password !== "") setup.mutate();
  };
  return (
    <form className="lm-stack" onSubmit={submit}>
      <h3>{texts.turnOnTwoStep}</h3>
      <PasswordField
        label={texts.yourPassword}
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <div className="lm-row">
        <Button type="submit" variant="primary" disabled={password === ""} loading={setup.isPending}>
          {texts.continue}
        </Button>
        <Button variant="ghost" onClick={() => onStep({ step: "idle" })}>
          {texts.cancel}
        </Button>
      </div>
      {setup.isError && <InlineError>{error_text(setup.error)}</InlineError>}
    </form>
  );
}

function ConfirmStep({ action, onStep }: { action: "disable" | "regenerate"; onStep: (step: Step) => void }) {
  const changed = use_two_step_changed();
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const run = useMutation({
    mutationFn: async (): Promise<Step> => {
      const body = { password, code: code.trim() };
      if (action === "disable") {
        await call_route_ui(routes["auth.2fa.disable"], { body });
        return { step: "idle" };
      }
      const reply = await call_route_ui(routes["auth.2fa.recovery-codes"], { body });
      return { step: "codes", codes: reply.recoveryCodes };
    },
    onSuccess: (next) => {
      changed();
      onStep(next);
    },
  });
  const ready = password_and_code_ready(password, code);
  return (
    <form
      className="lm-stack"
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) run.mutate();
      }}
    >
      <h3>{action === "disable" ? texts.turnOffTitle : texts.regenerateTitle}</h3>
      <PasswordField
        label={texts.yourPassword}
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <TextField
        label={texts.codeOrBackup}
        autoComplete="one-time-code"
        maxLength={16}
        {...(action === "regenerate" ? { hint: texts.oldCodesStop } : {})}
        value={code}
        onChange={(e) => setCode(e.target.value)}
      />
      <div className="lm-row">
        <Button type="submit" variant={action === "disable" ? "danger" : "primary"} disabled={!ready} loading={run.isPending}>
          {action === "disable" ? texts.turnOff : texts.makeNewCodes}
        </Button>
        <Button variant="ghost" onClick={() => onStep({ step: "idle" })}>
          {texts.cancel}
        </Button>
      </div>
      {run.isError && <InlineError>{error_text(run.error)}</InlineError>}
    </form>
  );
}

function ScanStep({ secret, uri, onStep }: { secret: string; uri: string; onStep: (step: Step) => void }) {
  const changed = use_two_step_changed();
  const [code, setCode] = useState("");
  const enable = useMutation({
    mutationFn: () => call_route_ui(routes["auth.2fa.enable"], { body: { code: code.replace(/\s+/g, "") } }),
    onSuccess: (reply) => {
      changed();
      onStep({ step: "codes", codes: reply.recoveryCodes });
    },
  });
  return (
    <form
      className="lm-settings__scan"
      onSubmit={(event) => {
        event.preventDefault();
        if (six_digits(code)) enable.mutate();
      }}
    >
      <h3>{texts.scanTitle}</h3>
      <div className="lm-settings__scan-body">
        <QrCode text={uri} label={texts.qrName} />
        <div className="lm-stack lm-grow">
          <p className="lm-muted">{texts.worksWith}</p>
          <p>{texts.cantScan}</p>
          <div className="lm-row">
            <code className="lm-settings__secret">{group_secret(secret)}</code>
            <CopyButton text={secret.replace(/\s+/g, "")} label={texts.copyKey} resetAfterMs={2000} />
          </div>
          <TextField
            label={texts.codeFromApp}
            hint={texts.codeFromAppHint}
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={7}
            value={code}
            onChange={(e) => setCode(e.target.value)}
          />
          <div className="lm-row">
            <Button type="submit" variant="primary" disabled={!six_digits(code)} loading={enable.isPending}>
              {texts.turnOn}
            </Button>
            <Button variant="ghost" onClick={() => onStep({ step: "idle" })}>
              {texts.cancel}
            </Button>
          </div>
          {enable.isError && <InlineError>{error_text(enable.error)}</InlineError>}
        </div>
      </div>
    </form>
  );
}

function CodesStep({ codes, onStep }: { codes: string[]; onStep: (step: Step) => void }) {
  const text = backup_codes_text(codes);
  const save = useMutation({ mutationFn: () => commands.saveText("backup-codes", text) });
  return (
    <div className="lm-stack">
      <h3>{texts.codesTitle}</h3>
      <p className="lm-muted">{texts.codesText}</p>
      <ol className="lm-settings__codes" aria-label={texts.codesList}>
        {codes.map((code) => (
          <li key={code}>
            <code>{code}</code>
          </li>
        ))}
      </ol>
      <div className="lm-row">
        <CopyButton text={text} label={texts.copyAll} resetAfterMs={2000} />
        <Button size="small" loading={save.isPending} onClick={() => save.mutate()}>
          {texts.saveAsFile}
        </Button>
        {save.isSuccess && save.data !== null && (
          <span className="lm-settings__done" role="status">
            {texts.saved}
          </span>
        )}
        <Button variant="primary" onClick={() => onStep({ step: "idle" })}>
          {texts.iSavedThem}
        </Button>
      </div>
      {save.isError && <InlineError>{error_text(save.error)}</InlineError>}
    </div>
  );
}

function TwoStepPanel() {
  const [state, setState] = useState<Step>({ step: "idle" });
  let body;
  switch (state.step) {
    case "idle":
      body = <Idle onStep={setState} />;
      break;
    case "password":
      body = <PasswordStep onStep={setState} />;
      break;
    case "confirm":
      body = <ConfirmStep action={state.action} onStep={setState} />;
      break;
    case "scan":
      body = <ScanStep secret={state.secret} uri={state.uri} onStep={setState} />;
      break;
    case "codes":
      body = <CodesStep codes={state.codes} onStep={setState} />;
      break;
  }
  return (
    <section className="lm-settings__card lm-settings__two-step" aria-labelledby="lm-settings-two-step">
      <h2 id="lm-settings-two-step">{texts.twoStep}</h2>
      {body}
    </section>
  );
}

function Sessions() {
  const client = useQueryClient();
  const sessions = useQuery({ queryKey: keys.sessions, queryFn: () => call_route_ui(routes["auth.sessions.list"]) });
  const refresh = () => void client.invalidateQueries({ queryKey: keys.sessions });
  const revoke = useMutation({
    mutationFn: (id: string) => call_route_ui(routes["auth.sessions.revoke"], { params: { id } }),
    onSettled: refresh,
  });
  const others = useMutation({
    mutationFn: () => call_route_ui(routes["auth.sessions.revoke-others"]),
    onSettled: refresh,
  });
  let body;
  if (sessions.isError) body = <InlineError>{error_text(sessions.error)}</InlineError>;
  else if (sessions.data === undefined) body = <Skeleton width="100%" height={96} />;
  else {
    const list = sessions.data.sessions;
    body = (
      <>
        <ul className="lm-list lm-settings__rows">
          {list.map((session) => (
            <li key={session.id} className="lm-settings__row">
              <div className="lm-grow">
                <p className="lm-settings__row-title">{session.userAgentSummary}</p>
                <p className="lm-muted">
                  {texts.lastUsed(format_date_time(session.lastUsedAt))}
                  {session.approximateNetwork !== null && texts.from(session.approximateNetwork)}
                </p>
              </div>
              {session.current ? (
                <Badge tone="protected">{texts.thisPc}</Badge>
              ) : (
                <Button
                  size="small"
                  variant="ghost"
                  aria-label={`${texts.sessionSignOut}: ${session.userAgentSummary}`}
                  loading={revoke.isPending && revoke.variables === session.id}
                  onClick={() => revoke.mutate(session.id)}
                >
                  {texts.sessionSignOut}
                </Button>
              )}
            </li>
          ))}
        </ul>
        {list.some((session) => !session.current) && (
          <div className="lm-row">
            <Button variant="ghost" loading={others.isPending} onClick={() => others.mutate()}>
              {texts.signOutOthers}
            </Button>
          </div>
        )}
        {revoke.isError && <InlineError>{error_text(revoke.error)}</InlineError>}
        {others.isError && <InlineError>{error_text(others.error)}</InlineError>}
      </>
    );
  }
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-sessions">
      <h2 id="lm-settings-sessions">{texts.sessions}</h2>
      {body}
    </section>
  );
}

function Activity() {
  const activity = useQuery({
    queryKey: keys.securityActivity,
    queryFn: () => call_route_ui(routes["auth.security-events"]),
  });
  let body;
  if (activity.isError) body = <InlineError>{error_text(activity.error)}</InlineError>;
  else if (activity.data === undefined) body = <Skeleton width="100%" height={160} />;
  else if (activity.data.events.length === 0) body = <p className="lm-muted">{texts.nothingYet}</p>;
  else {
    body = (
      <ul className="lm-list lm-settings__rows">
        {activity.data.events.map((event, index) => (
          <li key={`${event.createdAt}|${event.kind}|${index}`} className="lm-settings__row">
            <div className="lm-grow">
              <p className="lm-settings__row-title">{activity_text(event.kind)}</p>
              <p className="lm-muted">
                {format_date_time(event.createdAt)}
                {event.network !== null && texts.from(event.network)}
              </p>
            </div>
            {needs_check(event.severity) && <Badge tone="exposed">{texts.checkThis}</Badge>}
          </li>
        ))}
      </ul>
    );
  }
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-activity">
      <h2 id="lm-settings-activity">{texts.activity}</h2>
      <p className="lm-muted">{texts.activityText}</p>
      {body}
    </section>
  );
}

export function SecurityTab() {
  return (
    <div className="lm-settings__grid">
      <div className="lm-settings__column">
        <TwoStepPanel />
        <Sessions />
      </div>
      <div className="lm-settings__column">
        <Activity />
      </div>
    </div>
  );
}
