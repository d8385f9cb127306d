// The mailbox connection wizard: from an address (or a chosen provider) to a connected mailbox and
// its first check. The connections page opens it, also pre-filled to reconnect a mailbox.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, X } from "lucide-react";
import { type FormEvent, useRef, useState } from "react";

import { error_text } from "../../../ui/base/error_text";
import { KEYRING, platform_text } from "../../../ui/base/platform";
import { keys } from "../../../frame/query_keys";
import { Button, ExternalLink, InlineError, PasswordField, TextField } from "../../../ui";
import { wizard_calls } from "./calls";
import { type ProviderGuide, step_parts } from "./guides";
import { texts } from "./texts";
import {
  type Advice,
  Attempts,
  type AuthMethod,
  type ConnectedMailbox,
  type ConnectInput,
  type MailPreset,
  type MailServer,
  type ProviderState,
  type Stage,
  can_connect,
  check_summary,
  connect_advice,
  connect_input,
  offered,
  progress_rows,
  provider_guide,
  provider_state,
  shown_domain,
  shown_provider_name,
  strip_blanks,
  valid_address,
  wizard_view,
} from "./view_model";

export interface WizardProps {
  prefill?: { address: string; provider: string | null };
  onClose: () => void;
}

function Guide({ guide, leadOnly = false }: { guide: ProviderGuide; leadOnly?: boolean }) {
  return (
    <div className="lm-wizard__guide">
      <p>{guide.lead}</p>
      {!leadOnly && guide.steps.length > 0 && (
        <ol>
          {guide.steps.map((step) => {
            const parts = step_parts(step);
            return (
              <li key={step.text}>
                {parts.before}
                {parts.link !== null && <ExternalLink href={parts.link.url}>{parts.link.label}</ExternalLink>}
                {parts.after}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}

function ConnectProgress({
  oauth,
  reached,
  finished,
  failed,
}: {
  oauth: boolean;
  reached: Stage | null;
  finished: boolean;
  failed: boolean;
}) {
  return (
    <ol className="lm-wizard__progress" aria-label={texts.progress} aria-live="polite">
      {progress_rows({ oauth, reached, finished, failed }).map((row) => (
        <li
          key={row.stage}
          data-stage={row.stage}
          data-status={row.status}
          aria-current={row.status === "current" ? "step" : undefined}
        >
          <span className="lm-wizard__mark" aria-hidden="true">
            {row.status === "done" && <Check size={14} />}
            {row.status === "failed" && <X size={14} />}
          </span>
          {row.label}
          {row.status === "done" && <span className="lm-visually-hidden">{texts.stageDone}</span>}
          {row.status === "failed" && <span className="lm-visually-hidden">{texts.stageFailed}</span>}
        </li>
      ))}
    </ol>
  );
}

function AdviceBlock({ advice }: { advice: Advice }) {
  return (
    <div className="lm-inline-error" role="alert">
      {advice.text}
      {advice.link !== null && (
        <>
          {" "}
          <ExternalLink href={advice.link.url}>{advice.link.label}</ExternalLink>
        </>
      )}
    </div>
  );
}

export function MailboxWizard({ prefill, onClose }: WizardProps) {
  const client = useQueryClient();
  const [typed, setTyped] = useState(prefill?.address ?? "");
  const [confirmed, setConfirmed] = useState<string | null>(prefill?.address ?? null);
  const [choosing, setChoosing] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [manual, setManual] = useState(false);
  const [host, setHost] = useState("");
  const [port, setPort] = useState("993");
  const [password, setPassword] = useState("");
  const [stage, setStage] = useState<Stage | null>(null);
  const attempts = useRef(new Attempts());

  const presets = useQuery({ queryKey: keys.mailPresets, queryFn: wizard_calls.presets, staleTime: Infinity });
  const detect = useQuery({
    queryKey: keys.mailDetect(confirmed ?? ""),
    queryFn: () => wizard_calls.detect(confirmed!),
    enabled: confirmed !== null,
    staleTime: Infinity,
    gcTime: 0,
    retry: false,
  });
  const find = useMutation({ mutationFn: (address: string) => wizard_calls.findSettings(address) });
  const connect = useMutation({
    // `method` stays with the attempt for the progress list (a browser sign-in has one more stage).
    mutationFn: ({ token, input }: { method: AuthMethod; token: number; input: ConnectInput }) =>
      wizard_calls.connect(input, (reached) => {
        if (attempts.current.is_current(token)) setStage(reached);
      }),
    onSuccess: () => {
      setPassword("");
      void client.invalidateQueries({ queryKey: keys.connections });
      void client.invalidateQueries({ queryKey: keys.localMail });
    },
  });
  const scan = useMutation({
    mutationFn: (mailbox: ConnectedMailbox) => wizard_calls.scan(mailbox.id),
    onSettled: () => {
      void client.invalidateQueries({ queryKey: keys.connections });
      void client.invalidateQueries({ queryKey: keys.findings });
    },
  });

  const change = () => {
    setConfirmed(null);
    setChosen(null);
    setManual(false);
    setPassword("");
    setStage(null);
    find.reset();
    connect.reset();
    scan.reset();
  };

  const view = wizard_view({
    presetsFailed: presets.isError,
    presetsLoaded: presets.data !== undefined,
    connected: connect.isSuccess,
    choosing,
    confirmed,
    chosen,
  });

  let body;
  switch (view) {
    case "presets_failed":
      body = <InlineError>{error_text(presets.error)}</InlineError>;
      break;
    case "loading":
      body = null;
      break;
    case "connected": {
      const mailbox = connect.data!;
      const address = mailbox.address ?? (confirmed ?? typed.trim());
      body = (
        <div className="lm-stack">
          <ConnectProgress oauth={connect.variables?.method !== "app_password"} reached={stage} finished failed={false} />
          <p>{texts.verified(address)}</p>
          <p className="lm-muted">{scan.isSuccess ? check_summary(scan.data) : texts.firstCheck}</p>
          {scan.isError && <InlineError>{error_text(scan.error)}</InlineError>}
          <div className="lm-row">
            {!scan.isSuccess && (
              <Button variant="primary" loading={scan.isPending} onClick={() => scan.mutate(mailbox)}>
                {texts.checkNow}
              </Button>
            )}
            <Button variant="ghost" onClick={onClose}>
              {texts.done}
            </Button>
          </div>
        </div>
      );
      break;
    }
    case "choose":
      body = (
        <div className="lm-stack">
          <h3>{texts.whichProvider}</h3>
          <div className="lm-wizard__presets">
            {presets.data!.presets.map((preset) => (
              <Button
                key={preset.id}
                onClick={() => {
                  setChosen(preset.id);
                  setChoosing(false);
                }}
              >
                {preset.name}
              </Button>
            ))}
          </div>
          <div className="lm-row">
            <Button variant="ghost" onClick={() => setChoosing(false)}>
              {texts.back}
            </Button>
          </div>
        </div>
      );
      break;
    case "address": {
      const submit = (event: FormEvent) => {
        event.preventDefault();
        if (valid_address(typed)) setConfirmed(typed.trim());
      };
      body = (
        <form className="lm-stack" onSubmit={submit}>
          <h3>{texts.connectMailbox}</h3>
          <TextField
            label={texts.yourAddress}
            type="email"
            value={typed}
            autoComplete="email"
            spellCheck={false}
            onChange={(event) => setTyped(event.target.value)}
          />
          <p className="lm-muted">{texts.findsProvider}</p>
          <div className="lm-row">
            <Button type="submit" variant="primary" disabled={!valid_address(typed)}>
              {texts.continue}
            </Button>
            <Button variant="ghost" onClick={onClose}>
              {texts.cancel}
            </Button>
            <button type="button" className="lm-link-button" onClick={() => setChoosing(true)}>
              {texts.chooseInstead}
            </button>
          </div>
        </form>
      );
      break;
    }
    case "provider": {
      const data = presets.data!;
      const settings = find.data ?? detect.data;
      const state = provider_state({
        presets: data.presets,
        chosen,
        manual,
        detected: detect.data,
        detectFailed: detect.isError,
        detectError: detect.error,
        found: find.data,
        prefillProvider: prefill?.provider ?? null,
      });
      const address = confirmed ?? (chosen !== null ? typed.trim() : "");
      const domain = shown_domain(settings, confirmed ?? typed);
      const providerName = shown_provider_name(state, settings, chosen);
      const chosenPreset = data.presets.find((p) => p.id === chosen);
      const top =
        chosenPreset === undefined ? (
          <div className="lm-wizard__top">
            <div className="lm-stack lm-grow">
              <span className="lm-wizard__address">{address}</span>
              {providerName !== null && <span className="lm-muted">{providerName}</span>}
            </div>
            <Button size="small" variant="ghost" onClick={change}>
              {texts.change}
            </Button>
          </div>
        ) : (
          <div className="lm-stack">
            <h3>{texts.connectPreset(chosenPreset.name)}</h3>
            <TextField
              label={texts.emailAddress}
              type="email"
              value={typed}
              autoComplete="email"
              spellCheck={false}
              onChange={(event) => setTyped(event.target.value)}
            />
          </div>
        );
      body = (
        <div className="lm-stack">
          {top}
          {state.kind === "ready" ? (
            <ReadyForm
              state={state}
              presets={data}
              address={address}
              domain={domain}
              providerName={providerName}
              chosen={chosen}
              via={settings?.via}
              host={host}
              port={port}
              password={password}
              onHost={setHost}
              onPort={setPort}
              onPassword={setPassword}
              onChangeServer={(server) => {
                setHost(server.host);
                setPort(String(server.port));
                setManual(true);
              }}
              running={connect.isPending ? (connect.variables?.method ?? null) : null}
              attemptMethod={connect.variables?.method ?? null}
              stage={stage}
              failure={connect.isError ? connect.error : null}
              onConnect={(method) => {
                const token = attempts.current.begin();
                setStage(null);
                connect.mutate({
                  method,
                  token,
                  input: connect_input({
                    preset: state.preset,
                    address,
                    method,
                    password,
                    server: state.server,
                    host,
                    port,
                  }),
                });
              }}
              onBack={change}
              onClose={onClose}
            />
          ) : (
            <OtherState
              state={state}
              domain={domain}
              providerName={providerName}
              findPending={find.isPending}
              findError={find.isError ? find.error : null}
              onFind={() => find.mutate(address)}
              onManual={() => setManual(true)}
              onChange={change}
              onClose={onClose}
            />
          )}
        </div>
      );
      break;
    }
  }
  return (
    <section className="lm-wizard" aria-label={texts.connectMailbox}>
      {body}
    </section>
  );
}

function OtherState({
  state,
  domain,
  providerName,
  findPending,
  findError,
  onFind,
  onManual,
  onChange,
  onClose,
}: {
  state: Exclude<ProviderState, { kind: "ready" }>;
  domain: string;
  providerName: string | null;
  findPending: boolean;
  findError: unknown;
  onFind: () => void;
  onManual: () => void;
  onChange: () => void;
  onClose: () => void;
}) {
  const manualLink = (
    <button type="button" className="lm-link-button" onClick={onManual}>
      {texts.enterServer}
    </button>
  );
  let content;
  switch (state.kind) {
    case "looking":
      content = (
        <p className="lm-muted" aria-busy="true">
          {texts.looking(domain)}
        </p>
      );
      break;
    case "failed":
      content = <InlineError>{error_text(state.error)}</InlineError>;
      break;
    case "proton":
      content = <Guide guide={provider_guide("proton", "Proton Mail")!} />;
      break;
    case "starttls":
      content = (
        <>
          <p>{texts.starttlsOnly(providerName)}</p>
          {manualLink}
        </>
      );
      break;
    case "unknown":
      content = (
        <>
          <p>{texts.unknownServer(domain)}</p>
          <div className="lm-row">
            <Button variant="primary" loading={findPending} onClick={onFind}>
              {texts.findSettings}
            </Button>
            {manualLink}
          </div>
          <p className="lm-muted">{texts.lookupNote(domain)}</p>
          {findError !== null && <InlineError>{error_text(findError)}</InlineError>}
        </>
      );
      break;
  }
  return (
    <>
      {content}
      <div className="lm-row">
        {state.kind !== "looking" && (
          <Button variant="ghost" onClick={onChange}>
            {texts.useAnother}
          </Button>
        )}
        <Button variant="ghost" onClick={onClose}>
          {texts.cancel}
        </Button>
      </div>
    </>
  );
}

function ReadyForm({
  state,
  presets,
  address,
  domain,
  providerName,
  chosen,
  via,
  host,
  port,
  password,
  onHost,
  onPort,
  onPassword,
  onChangeServer,
  running,
  attemptMethod,
  stage,
  failure,
  onConnect,
  onBack,
  onClose,
}: {
  state: Extract<ProviderState, { kind: "ready" }>;
  presets: { oauth: { google: boolean; microsoft: boolean } };
  address: string;
  domain: string;
  providerName: string | null;
  chosen: string | null;
  via: string | undefined;
  host: string;
  port: string;
  password: string;
  onHost: (value: string) => void;
  onPort: (value: string) => void;
  onPassword: (value: string) => void;
  onChangeServer: (server: MailServer) => void;
  running: AuthMethod | null;
  // The method of the last attempt, running or not.
  attemptMethod: AuthMethod | null;
  stage: Stage | null;
  failure: unknown;
  onConnect: (method: AuthMethod) => void;
  onBack: () => void;
  onClose: () => void;
}) {
  const preset: MailPreset = state.preset;
  const offer = offered(preset, presets.oauth, state.server);
  const guide = provider_guide(preset.id, preset.name)!;
  const signIn = offer.google || offer.microsoft;
  const busy = running !== null;
  const attempted = busy || failure !== null;
  const enabled = can_connect({ address, password, offer, host, port, running: busy });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (enabled) onConnect("app_password");
  };
  const backButton =
    chosen !== null ? (
      <Button variant="ghost" onClick={onBack}>
        {texts.back}
      </Button>
    ) : (
      <Button variant="ghost" onClick={onClose}>
        {texts.cancel}
      </Button>
    );
  const advice = failure !== null ? connect_advice(failure, preset.id, providerName ?? preset.name) : null;
  return (
    <form className="lm-stack" onSubmit={submit} noValidate>
      {signIn && (
        <div className="lm-stack">
          {offer.microsoft && <Guide guide={guide} />}
          <div className="lm-row">
            {offer.google && (
              <Button
                variant="primary"
                disabled={!valid_address(address) || busy}
                loading={running === "google"}
                onClick={() => onConnect("google")}
              >
                {texts.signInGoogle}
              </Button>
            )}
            {offer.microsoft && (
              <Button
                variant="primary"
                disabled={!valid_address(address) || busy}
                loading={running === "microsoft"}
                onClick={() => onConnect("microsoft")}
              >
                {texts.signInMicrosoft}
              </Button>
            )}
          </div>
          <p className="lm-muted">{texts.browserNote}</p>
          {offer.appPassword && <p className="lm-wizard__or">{texts.orAppPassword}</p>}
        </div>
      )}
      {!signIn && !offer.appPassword && (
        <>
          <Guide guide={guide} leadOnly />
          <p>{texts.notYet}</p>
        </>
      )}
      {offer.appPassword && (
        <div className="lm-stack">
          {state.notFound && <p>{texts.notFound(domain)}</p>}
          <Guide guide={guide} />
          {preset.id === "gmail" && via === "mx" && chosen === null && <p className="lm-muted">{texts.workAccount}</p>}
          {state.server !== null && (
            <p>
              {texts.server(state.server.host, state.server.port)}{" "}
              <button type="button" className="lm-link-button" onClick={() => onChangeServer(state.server!)}>
                {texts.changeServer}
              </button>
            </p>
          )}
          {offer.needsServer && (
            <div className="lm-wizard__server">
              <TextField
                label={texts.imapServer}
                placeholder={texts.serverPlaceholder}
                value={host}
                autoComplete="off"
                spellCheck={false}
                onChange={(event) => onHost(event.target.value)}
              />
              <TextField
                label={texts.port}
                inputMode="numeric"
                value={port}
                autoComplete="off"
                hint={port === "143" ? texts.port143 : texts.portHint}
                onChange={(event) => onPort(event.target.value)}
              />
            </div>
          )}
          <PasswordField
            label={guide.passwordLabel}
            hint={guide.passwordHint ?? undefined}
            value={password}
            autoComplete="off"
            onChange={(event) => onPassword(guide.strip ? strip_blanks(event.target.value) : event.target.value)}
          />
          <p className="lm-muted">{texts.stored(platform_text(KEYRING))}</p>
        </div>
      )}
      {attempted && (
        <ConnectProgress
          oauth={(attemptMethod ?? "app_password") !== "app_password"}
          reached={stage}
          finished={false}
          failed={!busy && failure !== null}
        />
      )}
      {advice !== null && !busy && <AdviceBlock advice={advice} />}
      <div className="lm-row">
        {offer.appPassword && (
          <Button type="submit" variant={signIn ? "secondary" : "primary"} disabled={!enabled} loading={running === "app_password"}>
            {texts.connect}
          </Button>
        )}
        {!signIn && !offer.appPassword && (
          <Button variant="ghost" onClick={onBack}>
            {texts.useAnother}
          </Button>
        )}
        {backButton}
      </div>
    </form>
  );
}
