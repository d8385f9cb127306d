// The Relay and routes page: the relay server, route profiles, new WireGuard connections (the
// key stays on this computer), the filtering DNS address and the connections the service knows.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { commands, shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { DnsState, RelayServer, RouteProfile, RouteSettings } from "../../contract/records";
import { routes } from "../../contract/routes";
import { parse, z } from "../../contract/zod_mini";
import { error_text } from "../../ui/base/error_text";
import { format_date } from "../../ui/base/format";
import { platform } from "../../ui/base/platform";
import { keys } from "../../frame/query_keys";
import type { JsonArgs } from "../../ipc";
import { Badge, Button, EmptyState, ExternalLink, InlineError, SegmentedControl, Skeleton, TextField } from "../../ui";
import { BROWSER_STEPS, DNS_FILTERS, SETTING_CONTROLS, texts, WIREGUARD_INSTALL_PAGE } from "./texts";
import {
  can_create,
  choice_of,
  chosen_server,
  create_connection,
  nmcli_command,
  relay_error_text,
  route_summary,
  with_choice,
} from "./view_model";

type ProfileKey = RouteProfile["key"];
type DnsProfile = DnsState["profile"];

const PreparedKey = z.object({ requestId: z.string(), publicKey: z.string() });
const linux = platform === "linux";

function use_servers() {
  return useQuery({
    queryKey: keys.relayServers,
    queryFn: () => call_route_ui(routes["relay.servers"]),
    refetchInterval: 30_000,
  });
}

function ServerPanel() {
  const servers = use_servers();
  const server = servers.data === undefined ? undefined : chosen_server(servers.data.servers);
  let body;
  if (servers.isError) body = <InlineError>{error_text(servers.error)}</InlineError>;
  else if (server === undefined) body = <Skeleton width="100%" height={48} />;
  else if (server === null) body = <p className="lm-relay__attention">{texts.noServer}</p>;
  else
    body = (
      <div className="lm-row">
        <span className="lm-relay__place">{texts.serverPlace(server.city, server.region, server.countryCode)}</span>
        <Badge tone={server.online ? "verified" : "exposed"}>{server.online ? texts.online : texts.offline}</Badge>
        <Badge>{texts.load[server.load]}</Badge>
      </div>
    );
  return (
    <section className="lm-section lm-relay__panel" aria-labelledby="lm-relay-server">
      <h2 id="lm-relay-server">{texts.server}</h2>
      {body}
    </section>
  );
}

function ProfileCard({
  profile,
  chosen,
  onChoose,
}: {
  profile: RouteProfile;
  chosen: boolean;
  onChoose: () => void;
}) {
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const update = useMutation({
    mutationFn: (settings: RouteSettings | null) =>
      call_route_ui(routes["routes.profiles.update"], { params: { key: profile.key }, body: { settings } }),
    onSettled: () => void client.invalidateQueries({ queryKey: keys.routeProfiles }),
  });
  return (
    <li className={`lm-relay__profile${chosen ? " lm-relay__profile--chosen" : ""}`}>
      <div className="lm-row">
        <h3 className="lm-grow">{profile.name}</h3>
        {profile.customized && <Badge>{texts.customised}</Badge>}
        {chosen ? (
          <Badge tone="protected">{texts.selected}</Badge>
        ) : (
          <Button size="small" variant="ghost" onClick={onChoose}>
            {texts.use}
          </Button>
        )}
      </div>
      <p className="lm-muted">{profile.description}</p>
      <p>{route_summary(profile.settings)}.</p>
      <button type="button" className="lm-link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? texts.close : texts.adjust}
      </button>
      {open && (
        <div className="lm-stack lm-relay__settings">
          {SETTING_CONTROLS.map((control) => (
            <div key={control.field} className="lm-relay__setting">
              <span>{control.label}</span>
              <SegmentedControl
                label={control.label}
                options={control.options}
                value={choice_of(profile.settings, control.field)}
                onChange={(value) => update.mutate(with_choice(profile.settings, control.field, value))}
              />
            </div>
          ))}
          {profile.customized && (
            <div>
              <Button size="small" loading={update.isPending && update.variables === null} onClick={() => update.mutate(null)}>
                {texts.resetDefault}
              </Button>
            </div>
          )}
          {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
        </div>
      )}
    </li>
  );
}

function RouteProfiles({ chosen, onChoose }: { chosen: ProfileKey; onChoose: (key: ProfileKey) => void }) {
  const profiles = useQuery({ queryKey: keys.routeProfiles, queryFn: () => call_route_ui(routes["routes.profiles.list"]) });
  return (
    <section className="lm-section" aria-labelledby="lm-relay-profiles">
      <h2 id="lm-relay-profiles">{texts.routeProfile}</h2>
      {profiles.isError ? (
        <InlineError>{error_text(profiles.error)}</InlineError>
      ) : profiles.data === undefined ? (
        <Skeleton width="100%" height={160} />
      ) : (
        <ul className="lm-list lm-relay__profiles">
          {profiles.data.profiles.map((profile) => (
            <ProfileCard
              key={profile.key}
              profile={profile}
              chosen={profile.key === chosen}
              onChoose={() => onChoose(profile.key)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

function SavedFile({ path }: { path: string }) {
  if (!linux) return null;
  return (
    <div className="lm-stack lm-relay__saved" role="status">
      <p>
        {texts.savedLead} <code className="lm-relay__code">{nmcli_command(path)}</code>
        {texts.savedTail}
        <code className="lm-relay__code">{texts.wgQuickUp}</code>
        {texts.savedTail2}{" "}
        <button type="button" className="lm-link-button" onClick={() => void shell.revealItems([path]).catch(() => undefined)}>
          {texts.showFile}
        </button>
      </p>
      <p className="lm-muted">{texts.keepPrivate}</p>
    </div>
  );
}

function NewRelayConnection({ server, profile }: { server: RelayServer | null; profile: ProfileKey }) {
  const client = useQueryClient();
  const [name, setName] = useState<string>(texts.defaultName);
  const [saved, setSaved] = useState<string | null>(null);
  const installed = useQuery({ queryKey: ["wireguard"], queryFn: commands.relayWireguardInstalled });
  const create = useMutation({
    mutationFn: () =>
      create_connection(
        {
          saveDialog: (defaultName) =>
            shell.saveDialog({
              title: texts.saveTitle,
              defaultPath: defaultName,
              filters: [{ name: texts.filterName, extensions: ["conf"] }],
            }),
          prepareKey: async () => parse(PreparedKey, await commands.relayPrepareKey()),
          createPeer: (body) => call_route_ui(routes["relay.peers.create"], { body }),
          writeConfig: (requestId, config, path) =>
            commands.relayWriteConfig(requestId, config as unknown as JsonArgs, path),
          revokePeer: (id) => call_route_ui(routes["relay.peers.revoke"], { params: { id } }),
        },
        { serverId: server!.id, name, profile },
      ),
    onSuccess: (outcome) => {
      if (outcome.kind === "saved") setSaved(outcome.path);
    },
    // After a revoke attempt too: a connection the service still counts must stay listed.
    onSettled: (outcome) => {
      if (outcome?.kind !== "cancelled") void client.invalidateQueries({ queryKey: keys.relayPeers });
    },
  });
  return (
    <section className="lm-section lm-relay__panel" aria-labelledby="lm-relay-new">
      <h2 id="lm-relay-new">{texts.newConnection}</h2>
      <div className="lm-row lm-relay__new">
        <TextField
          label={texts.nameLabel}
          value={name}
          maxLength={40}
          onChange={(event) => setName(event.target.value)}
        />
        <Button variant="primary" disabled={!can_create(server, name)} loading={create.isPending} onClick={() => create.mutate()}>
          {texts.create}
        </Button>
      </div>
      {create.isError && <InlineError>{relay_error_text(create.error)}</InlineError>}
      {saved !== null && <SavedFile path={saved} />}
      {installed.data === false && linux && (
        <p className="lm-muted">
          {texts.needsWireguard}
          <ExternalLink href={WIREGUARD_INSTALL_PAGE}>{texts.howToInstall}</ExternalLink>
        </p>
      )}
    </section>
  );
}

function DnsAddress({ address }: { address: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="lm-row">
      <code className="lm-relay__code lm-relay__address">{address}</code>
      <Button
        size="small"
        onClick={() =>
          void navigator.clipboard.writeText(address).then(
            () => setCopied(true),
            () => undefined,
          )
        }
      >
        {copied ? texts.copied : texts.copy}
      </Button>
    </div>
  );
}

function FilteringDns() {
  const client = useQueryClient();
  const dns = useQuery({ queryKey: keys.dns, queryFn: () => call_route_ui(routes["dns.get"]) });
  const [choice, setChoice] = useState<DnsProfile | null>(null);
  const profile: DnsProfile = choice ?? dns.data?.profile ?? "standard";
  const refresh = { onSettled: () => void client.invalidateQueries({ queryKey: keys.dns }) };
  const create = useMutation({ mutationFn: () => call_route_ui(routes["dns.create"], { body: { profile } }), ...refresh });
  const update = useMutation({
    mutationFn: (next: DnsProfile) => call_route_ui(routes["dns.update"], { body: { profile: next } }),
    ...refresh,
  });
  const remove = useMutation({ mutationFn: () => call_route_ui(routes["dns.delete"]), ...refresh });
  const failure = create.error ?? update.error ?? remove.error;
  const data = dns.data;
  let body;
  if (dns.isError) body = <InlineError>{error_text(dns.error)}</InlineError>;
  else if (data === undefined) body = <Skeleton width="100%" height={80} />;
  else if (!data.available) body = <p className="lm-muted">{texts.dnsOff}</p>;
  else
    body = (
      <div className="lm-stack">
        <p className="lm-muted">{texts.dnsLead}</p>
        <SegmentedControl
          label={texts.filter}
          options={DNS_FILTERS}
          value={profile}
          onChange={(next) => {
            setChoice(next);
            if (data.address !== null) update.mutate(next);
          }}
        />
        {data.address === null ? (
          <div>
            <Button variant="primary" loading={create.isPending} onClick={() => create.mutate()}>
              {texts.createDns}
            </Button>
          </div>
        ) : (
          <>
            <DnsAddress address={data.address} />
            <ul className="lm-list lm-relay__browsers">
              {BROWSER_STEPS.map((row) => (
                <li key={row.browser}>
                  <strong>{row.browser}</strong> <span className="lm-muted">{row.steps}</span>
                </li>
              ))}
            </ul>
            <div className="lm-row">
              <Button loading={create.isPending} onClick={() => create.mutate()}>
                {texts.newAddress}
              </Button>
              <Button variant="ghost" loading={remove.isPending} onClick={() => remove.mutate()}>
                {texts.turnOff}
              </Button>
            </div>
          </>
        )}
        {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
      </div>
    );
  return (
    <section className="lm-section lm-relay__panel" aria-labelledby="lm-relay-dns">
      <h2 id="lm-relay-dns">{texts.lumarthDns}</h2>
      {body}
    </section>
  );
}

function Connections() {
  const client = useQueryClient();
  const peers = useQuery({ queryKey: keys.relayPeers, queryFn: () => call_route_ui(routes["relay.peers.list"]) });
  const revoke = useMutation({
    mutationFn: (id: string) => call_route_ui(routes["relay.peers.revoke"], { params: { id } }),
    // Refreshed whatever the answer: a failed revoke must not hide a connection that still counts.
    onSettled: () => void client.invalidateQueries({ queryKey: keys.relayPeers }),
  });
  const data = peers.data;
  return (
    <section className="lm-section" aria-labelledby="lm-relay-peers">
      <h2 id="lm-relay-peers">{texts.yourConnections}</h2>
      {revoke.isError && <InlineError>{error_text(revoke.error)}</InlineError>}
      {peers.isError ? (
        <InlineError>{error_text(peers.error)}</InlineError>
      ) : data === undefined ? (
        <Skeleton width="100%" height={80} />
      ) : data.peers.length === 0 ? (
        <EmptyState title={texts.noConnections} description={texts.noConnectionsDescription} />
      ) : (
        <ul className="lm-list lm-relay__peers">
          {data.peers.map((peer) => (
            <li key={peer.id} className="lm-row">
              <div className="lm-grow">
                <p className="lm-relay__label">{peer.label}</p>
                <p className="lm-muted">{texts.peerLine(peer.ipv4, format_date(peer.createdAt))}</p>
              </div>
              <Button
                size="small"
                variant="ghost"
                loading={revoke.isPending && revoke.variables === peer.id}
                onClick={() => revoke.mutate(peer.id)}
              >
                {texts.revoke}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function RelayPage() {
  const [profile, setProfile] = useState<ProfileKey>("standard");
  const servers = use_servers();
  const server = servers.data === undefined ? null : chosen_server(servers.data.servers);
  return (
    <div className="lm-page lm-relay">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <ServerPanel />
      <RouteProfiles chosen={profile} onChoose={setProfile} />
      <NewRelayConnection server={server} profile={profile} />
      <FilteringDns />
      <Connections />
    </div>
  );
}
