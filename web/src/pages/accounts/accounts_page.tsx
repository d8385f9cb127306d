// "/accounts": the user's verified accounts (the starting points of every scan), their identity
// groups, removal, and verifying a new one with a code in the bio or in the browser.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { IdentityGroup, Provider, VerifiedAccount } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { ensure_first_scan } from "../../frame/latest_scan";
import { keys } from "../../frame/query_keys";
import { Badge, Button, EmptyState, InlineError, SelectField, Skeleton, TextField } from "../../ui";
import { texts } from "./texts";
import {
  HOME_PAGES,
  type MethodChoice,
  type ProviderId,
  can_start,
  code_instruction,
  method_line,
  ordered_accounts,
  picker_groups,
  provider_name,
  supports_bio,
  verify_method,
} from "./view_model";

const BROWSER_POLL_MS = 4000;

const list_accounts = () => call_route_ui(routes["accounts.list"]);

function use_providers() {
  return useQuery({
    queryKey: keys.providers,
    queryFn: () => call_route_ui(routes["accounts.providers"]),
    staleTime: Infinity,
  });
}

function open_url(url: string) {
  void shell.openUrl(url).catch(() => undefined);
}

function AccountRow({
  account,
  providers,
  groups,
}: {
  account: VerifiedAccount;
  providers: readonly Provider[] | undefined;
  groups: readonly IdentityGroup[];
}) {
  const client = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const refresh = () => {
    void client.invalidateQueries({ queryKey: keys.accounts });
    void client.invalidateQueries({ queryKey: keys.graph });
  };
  const update = useMutation({
    mutationFn: (groupId: string | null) =>
      call_route_ui(routes["accounts.update"], { params: { id: account.id }, body: { groupId } }),
    onSuccess: refresh,
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["accounts.remove"], { params: { id: account.id } }),
    onSuccess: refresh,
  });
  const options = [
    { value: "", label: texts.noGroup },
    ...groups.map((group) => ({ value: group.id, label: group.name })),
  ];
  return (
    <li className="lm-accounts__row">
      <div className="lm-stack lm-grow">
        <span className="lm-accounts__handle">{account.handle}</span>
        <span className="lm-muted">{method_line(account, providers)}</span>
      </div>
      <SelectField
        className="lm-accounts__group"
        label={texts.groupFor(account.handle)}
        value={account.groupId ?? ""}
        options={options}
        disabled={update.isPending}
        onChange={(value) => update.mutate(value === "" ? null : value)}
      />
      {confirming ? (
        <div className="lm-accounts__confirm" role="group" aria-label={texts.remove}>
          <p>{texts.removeConfirm(account.handle)}</p>
          <div className="lm-row">
            <Button size="small" variant="danger" loading={remove.isPending} onClick={() => remove.mutate()}>
              {texts.remove}
            </Button>
            <Button size="small" variant="ghost" onClick={() => setConfirming(false)}>
              {texts.cancel}
            </Button>
          </div>
        </div>
      ) : (
        <Button size="small" variant="ghost" onClick={() => setConfirming(true)}>
          {texts.remove}
        </Button>
      )}
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
      {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
    </li>
  );
}

function YourAccounts({ providers }: { providers: readonly Provider[] | undefined }) {
  const accounts = useQuery({ queryKey: keys.accounts, queryFn: list_accounts });
  const groups = useQuery({ queryKey: keys.groups, queryFn: () => call_route_ui(routes["groups.list"]) });
  let body;
  if (accounts.isError) body = <InlineError>{error_text(accounts.error)}</InlineError>;
  else if (accounts.data === undefined) body = <Skeleton width="100%" height={120} />;
  else if (accounts.data.accounts.length === 0)
    body = <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />;
  else
    body = (
      <ul className="lm-list lm-accounts__list">
        {ordered_accounts(accounts.data.accounts).map((account) => (
          <AccountRow key={account.id} account={account} providers={providers} groups={groups.data?.groups ?? []} />
        ))}
      </ul>
    );
  return (
    <section className="lm-section lm-accounts__panel" aria-labelledby="lm-accounts-yours">
      <h2 id="lm-accounts-yours">{texts.yourAccounts}</h2>
      {body}
      {groups.isError && <InlineError>{error_text(groups.error)}</InlineError>}
    </section>
  );
}

function ProviderPicker({
  providers,
  chosen,
  onChoose,
}: {
  providers: readonly Provider[];
  chosen: ProviderId;
  onChoose: (id: ProviderId) => void;
}) {
  const { both, browserOnly } = picker_groups(providers);
  const group = (label: string, items: Provider[]) =>
    items.length > 0 && (
      <div className="lm-accounts__picker-group" role="group" aria-label={label}>
        <span className="lm-muted">{label}</span>
        <div className="lm-accounts__providers">
          {items.map((p) => (
            <Button key={p.id} size="small" aria-pressed={p.id === chosen} onClick={() => onChoose(p.id)}>
              {p.name}
            </Button>
          ))}
        </div>
      </div>
    );
  return (
    <div className="lm-accounts__picker">
      {group(texts.pickerBoth, both)}
      {group(texts.pickerBrowser, browserOnly)}
    </div>
  );
}

interface Challenge {
  readonly challengeId: string;
  readonly code: string;
  readonly profileUrl: string;
  readonly expiresAt: string;
}

// The providers feed this section's picker, so a failure to read them is said here.
function VerifyFlow({
  providers,
  providersError,
}: {
  providers: readonly Provider[] | undefined;
  providersError: unknown;
}) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [providerId, setProviderId] = useState<ProviderId>("github");
  const [handle, setHandle] = useState("");
  const [challenge, setChallenge] = useState<Challenge | null>(null);
  const [copied, setCopied] = useState(false);
  const [choice, setChoice] = useState<MethodChoice>(null);

  const connections = useQuery({
    queryKey: keys.connections,
    queryFn: () => call_route_ui(routes["connections.list"]),
  });
  const provider = providers?.find((p) => p.id === providerId);
  const name = provider?.name ?? texts.thisPlatform;
  const bio = supports_bio(provider);
  const method = verify_method(bio, (connections.data?.browsers.length ?? 0) > 0, choice);

  // While the user adds the account in the browser, the list is read again until it shows up.
  useQuery({
    queryKey: keys.accounts,
    queryFn: list_accounts,
    refetchInterval: method === "browser" && provider !== undefined ? BROWSER_POLL_MS : false,
  });

  const start = useMutation({
    mutationFn: () => call_route_ui(routes["accounts.bio-code.start"], { body: { provider: providerId, handle } }),
    onSuccess: (started) => {
      setChallenge(started);
      setCopied(false);
    },
  });
  const check = useMutation({
    mutationFn: async (challengeId: string) => {
      const account = await call_route_ui(routes["accounts.bio-code.check"], { params: { id: challengeId } });
      void client.invalidateQueries({ queryKey: keys.accounts });
      void client.invalidateQueries({ queryKey: keys.graph });
      // Only a verified account can start the first scan; a failed check starts nothing.
      const scanStarted = await ensure_first_scan(client);
      return { account, scanStarted };
    },
  });

  const choose = (id: ProviderId) => {
    setProviderId(id);
    if (start.isError) start.reset();
  };
  const forget = () => {
    setChallenge(null);
    setCopied(false);
    check.reset();
  };
  const another = () => {
    forget();
    start.reset();
    setHandle("");
  };
  const picker = providers !== undefined && (
    <ProviderPicker providers={providers} chosen={providerId} onChoose={choose} />
  );
  const bioLink = bio && (
    <button type="button" className="lm-link-button" onClick={() => setChoice("bio")}>
      {texts.useBioInstead}
    </button>
  );

  let body;
  if (method === "browser" && provider !== undefined) {
    const home = HOME_PAGES[provider.id];
    body = (
      <>
        {picker}
        <ol className="lm-accounts__steps">
          {texts.browserSteps(provider.name).map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
        {home !== undefined && (
          <div className="lm-row">
            <Button onClick={() => open_url(home)}>{texts.open(provider.name)}</Button>
          </div>
        )}
        <p className="lm-muted">{texts.browserNote}</p>
        {bioLink}
      </>
    );
  } else if (method === "browser" || method === "needs-browser") {
    body = (
      <>
        {picker}
        <p>{texts.needsBrowser(name)}</p>
        <div className="lm-row">
          <Button variant="primary" onClick={() => void navigate("/connections")}>
            {texts.connectBrowser}
          </Button>
        </div>
        {bioLink}
      </>
    );
  } else if (challenge === null) {
    const browserConnected = (connections.data?.browsers.length ?? 0) > 0;
    body = (
      <form
        className="lm-stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (can_start(handle) && !start.isPending) start.mutate();
        }}
      >
        {picker}
        <TextField
          label={texts.username}
          placeholder={provider?.handleHint}
          value={handle}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setHandle(event.target.value)}
        />
        {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
        <div className="lm-row">
          <Button type="submit" variant="primary" disabled={!can_start(handle)} loading={start.isPending}>
            {texts.getCode}
          </Button>
        </div>
        {browserConnected ? (
          <button type="button" className="lm-link-button" onClick={() => setChoice("browser")}>
            {texts.useBrowserInstead}
          </button>
        ) : (
          <p className="lm-muted">
            {texts.faster}{" "}
            <button type="button" className="lm-link-button" onClick={() => setChoice("browser")}>
              {texts.connectBrowser}
            </button>
          </p>
        )}
      </form>
    );
  } else if (check.isSuccess) {
    body = (
      <div className="lm-stack lm-accounts__verified" role="status">
        <Badge tone="verified">{texts.verified}</Badge>
        <p>{texts.nowStartingPoint(check.data.account.handle, provider_name(providers, check.data.account.provider))}</p>
        {check.data.scanStarted && <p>{texts.firstScanStarted}</p>}
        <div className="lm-row">
          <Button onClick={another}>{texts.verifyAnother}</Button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="lm-stack">
        <p>{code_instruction(provider, name)}</p>
        <div className="lm-row lm-accounts__code">
          <code aria-label={texts.code}>{challenge.code}</code>
          <Button
            size="small"
            variant="ghost"
            onClick={() =>
              void commands_copy(challenge.code).then((ok) => {
                if (ok) setCopied(true);
              })
            }
          >
            {copied ? texts.copied : texts.copy}
          </Button>
        </div>
        <div className="lm-row">
          <Button variant="primary" loading={check.isPending} onClick={() => check.mutate(challenge.challengeId)}>
            {texts.checkNow}
          </Button>
          <Button variant="ghost" onClick={() => open_url(challenge.profileUrl)}>
            {texts.openProfile(name)}
          </Button>
          <button type="button" className="lm-link-button" onClick={forget}>
            {texts.startOver}
          </button>
        </div>
        {check.isError && <InlineError>{error_text(check.error)}</InlineError>}
        <p className="lm-muted">{texts.codeNote}</p>
      </div>
    );
  }
  return (
    <section className="lm-section lm-accounts__panel" aria-labelledby="lm-accounts-verify">
      <h2 id="lm-accounts-verify">{texts.verifyHeading}</h2>
      {providersError !== null && <InlineError>{error_text(providersError)}</InlineError>}
      {body}
    </section>
  );
}

// The clipboard may refuse (no focus, no permission); the button then keeps reading "Copy".
async function commands_copy(text: string): Promise<boolean> {
  try {
    await shell.copyText(text);
    return true;
  } catch {
    return false;
  }
}

export function AccountsPage() {
  const providers = use_providers();
  return (
    <div className="lm-page lm-accounts">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <YourAccounts providers={providers.data?.providers} />
      <VerifyFlow providers={providers.data?.providers} providersError={providers.isError ? providers.error : null} />
    </div>
  );
}
