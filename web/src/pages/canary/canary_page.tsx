// Zedove: one address per website with optional forwarding, the seven-day text-only inbox of mail
// to those addresses, and tripwires (links and files that report when they are opened).
import { type UseQueryResult, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { type ReactNode, useEffect, useId, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";

import { shell, commands } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { Alias, AliasMessage, Tripwire } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { format_date_time, relative_time } from "../../ui/base/format";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, CopyButton, EmptyState, InlineError, SegmentedControl, Skeleton, TextField } from "../../ui";
import { TRIPWIRE_KINDS, texts } from "./texts";
import {
  active_count,
  addresses_badge,
  alias_line,
  can_create,
  canary_name_problem,
  code_digits,
  code_ready,
  create_body,
  create_error_text,
  forwarding_error_text,
  is_leaked,
  letters_link,
  message_line,
  message_links,
  name_reason_text,
  normal_name,
  own_names_left,
  picture_code,
  tripwire_body,
  tripwire_error_text,
  tripwire_line,
} from "./view_model";

type AliasesReply = Awaited<ReturnType<typeof read_aliases>>;
const read_aliases = () => call_route_ui(routes["canary.aliases.list"]);
const NAME_PAUSE_MS = 350;

function use_aliases() {
  return useQuery({ queryKey: keys.aliases, queryFn: read_aliases });
}

function ConfirmDelete({
  question,
  onDelete,
  busy,
  error,
}: {
  question: string;
  onDelete: () => void;
  busy: boolean;
  error: unknown;
}) {
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return (
      <Button size="small" variant="ghost" onClick={() => setAsking(true)}>
        {texts.delete}
      </Button>
    );
  }
  return (
    <div className="lm-canary__confirm" role="group" aria-label={texts.delete}>
      <p>{question}</p>
      <div className="lm-row">
        <Button size="small" variant="danger" loading={busy} onClick={onDelete}>
          {texts.deleteForGood}
        </Button>
        <Button size="small" variant="ghost" onClick={() => setAsking(false)}>
          {texts.keep}
        </Button>
      </div>
      {error !== null && error !== undefined && <InlineError>{error_text(error)}</InlineError>}
    </div>
  );
}

function ForwardingPanel({ data }: { data: AliasesReply }) {
  const client = useQueryClient();
  const [codeSent, setCodeSent] = useState(false);
  const [code, setCode] = useState("");
  const done = () => void client.invalidateQueries({ queryKey: keys.aliases });
  const start = useMutation({
    mutationFn: () => call_route_ui(routes["canary.forwarding.start"]),
    onSuccess: () => setCodeSent(true),
  });
  const confirm = useMutation({
    mutationFn: (typed: string) => call_route_ui(routes["canary.forwarding.confirm"], { body: { code: code_digits(typed) } }),
    onSuccess: () => {
      setCodeSent(false);
      setCode("");
      done();
    },
  });
  const stop = useMutation({ mutationFn: () => call_route_ui(routes["canary.forwarding.stop"]), onSuccess: done });
  const forwarding = data.forwarding;
  let body;
  if (!forwarding.available) {
    body = <p className="lm-muted">{texts.forwardingUnavailable}</p>;
  } else if (forwarding.verified) {
    body = (
      <>
        <p>{texts.forwardingOn(forwarding.to ?? "")}</p>
        <div>
          <Button size="small" variant="ghost" loading={stop.isPending} onClick={() => stop.mutate()}>
            {texts.forwardingStop}
          </Button>
        </div>
        {stop.isError && <InlineError>{error_text(stop.error)}</InlineError>}
      </>
    );
  } else {
    body = (
      <>
        <p>{texts.forwardingOffer(forwarding.to ?? "your account address")}</p>
        <div>
          <Button size="small" loading={start.isPending} onClick={() => start.mutate()}>
            {texts.sendCode}
          </Button>
        </div>
        {start.isError && <InlineError>{forwarding_error_text(start.error, "start")}</InlineError>}
        {codeSent && (
          <form
            className="lm-row lm-canary__code"
            onSubmit={(event) => {
              event.preventDefault();
              if (code_ready(code)) confirm.mutate(code);
            }}
          >
            <TextField
              label={texts.codeLabel}
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={7}
              value={code}
              onChange={(event) => setCode(event.target.value)}
            />
            <Button type="submit" variant="primary" disabled={!code_ready(code)} loading={confirm.isPending}>
              {texts.confirmCode}
            </Button>
          </form>
        )}
        {confirm.isError && <InlineError>{forwarding_error_text(confirm.error, "confirm")}</InlineError>}
      </>
    );
  }
  return (
    <section className="lm-section lm-canary__panel" aria-labelledby="lm-canary-forwarding">
      <h2 id="lm-canary-forwarding">{texts.forwardingTitle}</h2>
      {body}
    </section>
  );
}

// The name's status line: the local rule first, then the service's answer for this very name,
// asked once the typing has paused.
function use_name_check(name: string, enabled: boolean) {
  const [paused, setPaused] = useState("");
  useEffect(() => {
    const timer = setTimeout(() => setPaused(name), NAME_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [name]);
  const asking = enabled && name !== "" && canary_name_problem(name) === null && paused === name;
  const check = useQuery({
    queryKey: [...keys.aliases, "name", paused],
    queryFn: () => call_route_ui(routes["canary.names.check"], { body: { name: paused } }),
    enabled: asking,
    staleTime: 10_000,
    retry: false,
  });
  return { paused, check, asking };
}

function NewAliasForm({ data }: { data: AliasesReply }) {
  const client = useQueryClient();
  const [params] = useSearchParams();
  const service = params.get("service") ?? "";
  const [kind, setKind] = useState<"random" | "named">("random");
  const [name, setName] = useState("");
  const [label, setLabel] = useState(service);
  const [website, setWebsite] = useState(service);
  const [forward, setForward] = useState(true);
  const statusId = useId();
  const normal = normal_name(name);
  const { check, asking } = use_name_check(normal, kind === "named");
  const verified = data.forwarding.verified;
  const create = useMutation({
    mutationFn: () =>
      call_route_ui(routes["canary.aliases.create"], {
        body: create_body({ kind, label, website, name, forward, forwardingVerified: verified }),
      }),
    onSuccess: () => {
      setLabel("");
      setWebsite("");
      setName("");
      void client.invalidateQueries({ queryKey: keys.aliases });
    },
  });

  const problem = normal === "" ? null : canary_name_problem(normal);
  let status: string | null = null;
  if (normal === "") status = null;
  else if (problem !== null) status = texts.nameProblems[problem];
  else if (!asking || check.isPending || check.isFetching) status = texts.checking;
  else if (check.isError) status = error_text(check.error);
  else if (check.data?.available === true) status = texts.available(`${normal}@${data.domain}`);
  else if (check.data !== undefined) status = name_reason_text(check.data.reason);

  const checked =
    asking && check.data !== undefined && !check.isFetching ? { name: normal, available: check.data.available } : null;
  const enabled = can_create({
    kind,
    label,
    name,
    checked,
    activeCount: active_count(data.aliases),
    limit: data.limit,
    named: data.named,
  });
  return (
    <section className="lm-section lm-canary__panel" aria-labelledby="lm-canary-new">
      <h2 id="lm-canary-new">{texts.newTitle}</h2>
      <form
        className="lm-stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (enabled) create.mutate();
        }}
      >
        <SegmentedControl
          label={texts.kindLabel}
          options={[
            { value: "random", label: texts.kindRandom },
            { value: "named", label: texts.kindNamed },
          ]}
          value={kind}
          onChange={setKind}
        />
        {kind === "named" && (
          <div className="lm-stack lm-canary__name">
            <div className="lm-row">
              <TextField
                label={texts.nameLabel}
                placeholder={texts.namePlaceholder}
                autoComplete="off"
                spellCheck={false}
                maxLength={64}
                value={name}
                onChange={(event) => setName(event.target.value)}
                aria-describedby={statusId}
              />
              <span className="lm-canary__domain">@{data.domain}</span>
            </div>
            <p id={statusId} className="lm-canary__status" role="status">
              {status}
            </p>
            <p className="lm-muted">{texts.ruleSummary}</p>
            <p className="lm-muted">{texts.guessable}</p>
            <p className="lm-muted">{texts.ownNames(data.named.used, data.named.limit)}</p>
            {!own_names_left(data.named) && data.named.limit !== null && (
              <p className="lm-canary__warning">{texts.ownNamesFull(data.named.limit)}</p>
            )}
          </div>
        )}
        <div className="lm-fields">
          <TextField
            label={texts.labelLabel}
            placeholder={texts.labelPlaceholder}
            maxLength={80}
            value={label}
            onChange={(event) => setLabel(event.target.value)}
          />
          <TextField
            label={texts.websiteLabel}
            placeholder={texts.websitePlaceholder}
            hint={texts.websiteHint}
            value={website}
            onChange={(event) => setWebsite(event.target.value)}
          />
        </div>
        {verified && (
          <label className="lm-canary__check">
            <input type="checkbox" checked={forward} onChange={(event) => setForward(event.target.checked)} />
            {texts.forwardNew}
          </label>
        )}
        <div>
          <Button type="submit" variant="primary" disabled={!enabled} loading={create.isPending}>
            {texts.create}
          </Button>
        </div>
        {create.isError && <InlineError>{create_error_text(create.error, kind, name, data.named)}</InlineError>}
      </form>
    </section>
  );
}

function MessageDetail({ message, now }: { message: AliasMessage; now: number }) {
  const client = useQueryClient();
  const [linkFailed, setLinkFailed] = useState(false);
  const full = useQuery({
    queryKey: [...keys.aliasMessages, message.id],
    queryFn: () => call_route_ui(routes["canary.messages.get"], { params: { id: message.id } }),
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["canary.messages.delete"], { params: { id: message.id } }),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.aliasMessages }),
  });
  if (full.isPending) return <Skeleton width="100%" height={80} />;
  if (full.isError) return <InlineError>{error_text(full.error)}</InlineError>;
  const links = message_links(full.data.links);
  return (
    <div className="lm-stack lm-canary__message">
      {links.length > 0 && (
        <div className="lm-row">
          {links.map((link) => (
            <Button
              key={link.href}
              size="small"
              variant="ghost"
              title={link.href}
              onClick={() => {
                setLinkFailed(false);
                shell.openUrl(link.href).catch(() => setLinkFailed(true));
              }}
            >
              {link.label}
            </Button>
          ))}
        </div>
      )}
      {linkFailed && <InlineError>{texts.linkFailed}</InlineError>}
      <pre className="lm-canary__text">{full.data.text === "" ? texts.noText : full.data.text}</pre>
      <div className="lm-row">
        <span className="lm-muted">{texts.expires(relative_time(full.data.expiresAt, now))}</span>
        <Button size="small" variant="ghost" loading={remove.isPending} onClick={() => remove.mutate()}>
          {texts.deleteNow}
        </Button>
      </div>
      {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
    </div>
  );
}

function ZedoveInbox({ aliases, now }: { aliases: readonly Alias[]; now: number }) {
  const messages = useQuery({
    queryKey: keys.aliasMessages,
    queryFn: () => call_route_ui(routes["canary.messages.list"], { query: {} }),
    refetchInterval: 30_000,
  });
  const [open, setOpen] = useState<string | null>(null);
  let body;
  if (messages.isPending) body = <Skeleton width="100%" height={80} />;
  else if (messages.isError) body = <InlineError>{error_text(messages.error)}</InlineError>;
  else if (messages.data.messages.length === 0)
    body = <EmptyState title={texts.inboxEmpty} description={texts.inboxEmptyText} />;
  else
    body = (
      <ul className="lm-list lm-canary__messages">
        {messages.data.messages.map((message) => (
          <li key={message.id}>
            <button
              type="button"
              className="lm-canary__message-head"
              aria-expanded={open === message.id}
              onClick={() => setOpen(open === message.id ? null : message.id)}
            >
              <strong>{message.subject}</strong>
              <span className="lm-muted">
                {message_line(
                  message,
                  aliases.find((a) => a.id === message.aliasId),
                  relative_time(message.receivedAt, now),
                )}
              </span>
            </button>
            {open === message.id && <MessageDetail message={message} now={now} />}
          </li>
        ))}
      </ul>
    );
  return (
    <section className="lm-section" aria-labelledby="lm-canary-inbox">
      <h2 id="lm-canary-inbox">{texts.inboxTitle}</h2>
      <p className="lm-muted">{texts.inboxLead}</p>
      {body}
    </section>
  );
}

// What the service logged under a card (who mailed an address, what opened a tripwire): the time
// first, then the columns named, and a last one for a note.
function History<Item extends { id: string }>({
  list,
  empty,
  headings,
  at,
  cells,
  now,
}: {
  list: UseQueryResult<Item[]>;
  empty: string;
  headings: string[];
  at: (item: Item) => string;
  cells: (item: Item) => ReactNode;
  now: number;
}) {
  if (list.isPending) return <Skeleton width="100%" height={48} />;
  if (list.isError) return <InlineError>{error_text(list.error)}</InlineError>;
  if (list.data.length === 0) return <p className="lm-muted">{empty}</p>;
  return (
    <table className="lm-canary__table">
      <thead>
        <tr>
          {[texts.when, ...headings].map((heading) => (
            <th scope="col" key={heading}>
              {heading}
            </th>
          ))}
          <th scope="col">
            <span className="lm-visually-hidden">Note</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {list.data.map((item) => (
          <tr key={item.id}>
            <td title={format_date_time(at(item))}>{relative_time(at(item), now)}</td>
            {cells(item)}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Senders({ alias, now }: { alias: Alias; now: number }) {
  const events = useQuery({
    queryKey: [...keys.aliases, alias.id, "events"],
    queryFn: () => call_route_ui(routes["canary.aliases.events"], { params: { id: alias.id } }),
    select: (reply) => reply.events,
  });
  return (
    <History
      list={events}
      empty={texts.noMailYet}
      headings={[texts.from]}
      at={(event) => event.occurredAt}
      now={now}
      cells={(event) => (
        <>
          <td>{event.senderDomain ?? "—"}</td>
          <td>
            {event.kind === "unexpected_sender" && <Badge tone="exposed">{texts.notTheService}</Badge>}
            {event.kind === "disabled" && <Badge>{texts.badgeDisabled}</Badge>}
          </td>
        </>
      )}
    />
  );
}

function AliasCard({ alias, forwardingVerified, now }: { alias: Alias; forwardingVerified: boolean; now: number }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [senders, setSenders] = useState(false);
  const changed = () => void client.invalidateQueries({ queryKey: keys.aliases });
  const update = useMutation({
    mutationFn: (body: { forward: boolean } | { status: "active" | "disabled" }) =>
      call_route_ui(routes["canary.aliases.update"], { params: { id: alias.id }, body }),
    onSuccess: changed,
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["canary.aliases.delete"], { params: { id: alias.id } }),
    onSuccess: () => {
      changed();
      void client.invalidateQueries({ queryKey: keys.aliasMessages });
    },
  });
  const ask = useMutation({
    mutationFn: async () => {
      let first = null;
      try {
        const reply = await call_route_ui(routes["canary.aliases.events"], { params: { id: alias.id } });
        first = reply.events.find((e) => e.kind === "unexpected_sender") ?? null;
      } catch {
        // Without the senders the letter still goes out, only without naming who got the address.
      }
      return letters_link(alias, first);
    },
    onSuccess: (link) => void navigate(link),
  });
  const leaked = is_leaked(alias);
  const exposed = alias.status === "active" && leaked;
  return (
    <li className={`lm-canary__card${exposed ? " lm-canary__card--exposed" : ""}`}>
      <div className="lm-row">
        <div className="lm-grow lm-stack lm-canary__card-head">
          <strong>{alias.label}</strong>
          <span className="lm-canary__address">{alias.address}</span>
        </div>
        {alias.kind === "named" && <Badge>{texts.badgeOwnName}</Badge>}
        {alias.forward && <Badge tone="verified">{texts.badgeForwarded}</Badge>}
        {leaked && <Badge tone="exposed">{texts.badgeLeaked}</Badge>}
        {alias.status === "disabled" && <Badge>{texts.badgeDisabled}</Badge>}
        <CopyButton text={alias.address} label={texts.copy} />
      </div>
      <p className="lm-muted">
        {alias_line(alias, alias.lastReceivedAt === null ? null : relative_time(alias.lastReceivedAt, now))}
      </p>
      <div className="lm-row">
        <button type="button" className="lm-link-button" aria-expanded={senders} onClick={() => setSenders(!senders)}>
          {senders ? texts.hideSenders : texts.showSenders}
        </button>
        {leaked && (
          <button type="button" className="lm-link-button" disabled={ask.isPending} onClick={() => ask.mutate()}>
            {texts.askWhere}
          </button>
        )}
      </div>
      {senders && <Senders alias={alias} now={now} />}
      <div className="lm-row">
        {(forwardingVerified || alias.forward) && (
          <Button size="small" variant="ghost" onClick={() => update.mutate({ forward: !alias.forward })}>
            {alias.forward ? texts.forwardOff : texts.forwardOn}
          </Button>
        )}
        <Button
          size="small"
          variant="ghost"
          onClick={() => update.mutate({ status: alias.status === "active" ? "disabled" : "active" })}
        >
          {alias.status === "active" ? texts.disable : texts.enable}
        </Button>
        <ConfirmDelete
          question={texts.deleteAddress(alias.address, alias.kind === "named")}
          busy={remove.isPending}
          error={remove.error}
          onDelete={() => remove.mutate()}
        />
      </div>
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
    </li>
  );
}

function Openings({ wire, now }: { wire: Tripwire; now: number }) {
  const hits = useQuery({
    queryKey: [...keys.tripwires, wire.id, "hits"],
    queryFn: () => call_route_ui(routes["tripwires.hits"], { params: { id: wire.id } }),
    select: (reply) => reply.hits,
  });
  return (
    <History
      list={hits}
      empty={texts.noOpenings}
      headings={[texts.program, texts.network]}
      at={(hit) => hit.occurredAt}
      now={now}
      cells={(hit) => (
        <>
          <td>{hit.client}</td>
          <td className="lm-canary__mono">{hit.network ?? "—"}</td>
          <td>{hit.automated && <Badge>{texts.automated}</Badge>}</td>
        </>
      )}
    />
  );
}

function TripwireCard({ wire, now }: { wire: Tripwire; now: number }) {
  const client = useQueryClient();
  const [openings, setOpenings] = useState(false);
  const changed = () => void client.invalidateQueries({ queryKey: keys.tripwires });
  const update = useMutation({
    mutationFn: (status: "active" | "disabled") =>
      call_route_ui(routes["tripwires.update"], { params: { id: wire.id }, body: { status } }),
    onSuccess: changed,
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["tripwires.delete"], { params: { id: wire.id } }),
    onSuccess: changed,
  });
  const save = useMutation({
    mutationFn: async () => {
      const document = await call_route_ui(routes["tripwires.document"], { params: { id: wire.id } });
      return commands.saveDocument(document.fileName, document.contentBase64);
    },
  });
  const code = wire.kind === "image" ? picture_code(wire.url) : null;
  const opened = wire.triggerCount > 0;
  return (
    <li className={`lm-canary__card${opened && wire.status === "active" ? " lm-canary__card--exposed" : ""}`}>
      <div className="lm-row">
        <div className="lm-grow lm-stack lm-canary__card-head">
          <strong>{wire.label}</strong>
          <span className="lm-canary__address">{wire.url}</span>
        </div>
        <Badge>{TRIPWIRE_KINDS[wire.kind].badge}</Badge>
        {opened && <Badge tone="exposed">{texts.opened}</Badge>}
        {wire.status === "disabled" && <Badge>{texts.off}</Badge>}
        {wire.kind === "document" ? (
          <Button size="small" variant="ghost" loading={save.isPending} onClick={() => save.mutate()}>
            {texts.saveWord}
          </Button>
        ) : wire.kind === "image" ? (
          code !== null && <CopyButton text={code} label={texts.copyPicture} />
        ) : (
          <CopyButton text={wire.url} label={texts.copyLink} />
        )}
      </div>
      {save.isSuccess && typeof save.data === "string" && <p role="status">{texts.savedWord(save.data)}</p>}
      {save.isError && <InlineError>{error_text(save.error)}</InlineError>}
      <p className="lm-muted">
        {tripwire_line(wire, (time) => relative_time(time, now))}
        {wire.kind === "link" &&
          ` ${wire.destination === null ? texts.notFoundVisitors : texts.visitorsGo(wire.destination)}`}
      </p>
      <div>
        <button type="button" className="lm-link-button" aria-expanded={openings} onClick={() => setOpenings(!openings)}>
          {openings ? texts.hideOpenings : texts.showOpenings}
        </button>
      </div>
      {openings && <Openings wire={wire} now={now} />}
      <div className="lm-row">
        <Button
          size="small"
          variant="ghost"
          onClick={() => update.mutate(wire.status === "active" ? "disabled" : "active")}
        >
          {wire.status === "active" ? texts.switchOff : texts.enable}
        </Button>
        <ConfirmDelete
          question={texts.deleteTripwire(wire.label)}
          busy={remove.isPending}
          error={remove.error}
          onDelete={() => remove.mutate()}
        />
      </div>
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
    </li>
  );
}

function TripwireSection({ now }: { now: number }) {
  const client = useQueryClient();
  const list = useQuery({ queryKey: keys.tripwires, queryFn: () => call_route_ui(routes["tripwires.list"]) });
  const [kind, setKind] = useState<Tripwire["kind"]>("link");
  const [label, setLabel] = useState("");
  const [destination, setDestination] = useState("");
  const create = useMutation({
    mutationFn: () => call_route_ui(routes["tripwires.create"], { body: tripwire_body(kind, label, destination) }),
    onSuccess: () => {
      setLabel("");
      setDestination("");
      void client.invalidateQueries({ queryKey: keys.tripwires });
    },
  });
  const full = list.data !== undefined && list.data.tripwires.length >= list.data.limit;
  const enabled = label.trim() !== "" && !full;
  let body;
  if (list.isPending) body = <Skeleton width="100%" height={120} />;
  else if (list.isError) body = <InlineError>{error_text(list.error)}</InlineError>;
  else if (list.data.tripwires.length === 0)
    body = <EmptyState title={texts.tripwiresEmpty} description={texts.tripwiresEmptyText} />;
  else
    body = (
      <ul className="lm-list lm-stack">
        {list.data.tripwires.map((wire) => (
          <TripwireCard key={wire.id} wire={wire} now={now} />
        ))}
      </ul>
    );
  return (
    <section className="lm-section" aria-labelledby="lm-canary-tripwires">
      <h2 id="lm-canary-tripwires">{texts.tripwiresTitle}</h2>
      <p className="lm-muted">{texts.tripwiresLead}</p>
      <form
        className="lm-stack lm-canary__panel"
        onSubmit={(event) => {
          event.preventDefault();
          if (enabled) create.mutate();
        }}
      >
        <SegmentedControl
          label={texts.whatToCreate}
          options={(["link", "image", "document"] as const).map((value) => ({
            value,
            label: TRIPWIRE_KINDS[value].choice,
          }))}
          value={kind}
          onChange={setKind}
        />
        <p className="lm-muted">{TRIPWIRE_KINDS[kind].explanation}</p>
        <div className="lm-fields">
          <TextField
            label={texts.tripwireLabel}
            placeholder={TRIPWIRE_KINDS[kind].placeholder}
            maxLength={80}
            value={label}
            onChange={(event) => setLabel(event.target.value)}
          />
          {kind === "link" && (
            <TextField
              label={texts.destinationLabel}
              type="url"
              inputMode="url"
              placeholder={texts.destinationPlaceholder}
              value={destination}
              onChange={(event) => setDestination(event.target.value)}
            />
          )}
        </div>
        <div>
          <Button type="submit" variant="primary" disabled={!enabled} loading={create.isPending}>
            {texts.createTripwire}
          </Button>
        </div>
        {create.isError && <InlineError>{tripwire_error_text(create.error)}</InlineError>}
      </form>
      {body}
    </section>
  );
}

export function CanaryPage() {
  const aliases = use_aliases();
  const now = use_now(30_000);
  const data = aliases.data;
  return (
    <div className="lm-page lm-canary">
      <header className="lm-page-header">
        <div className="lm-row">
          <h1>{texts.title}</h1>
          {data !== undefined && <Badge>{addresses_badge(active_count(data.aliases), data.limit)}</Badge>}
        </div>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {data !== undefined && (
        <>
          {data.receiving ? (
            <p className="lm-muted">{texts.receiving(data.domain)}</p>
          ) : (
            <p className="lm-canary__warning">{texts.notReceiving}</p>
          )}
          {data.receiving && <ForwardingPanel data={data} />}
          <NewAliasForm data={data} />
        </>
      )}
      <ZedoveInbox aliases={data?.aliases ?? []} now={now} />
      <section className="lm-section" aria-labelledby="lm-canary-addresses">
        <h2 id="lm-canary-addresses">{texts.addressesTitle}</h2>
        {aliases.isError ? (
          <InlineError>{error_text(aliases.error)}</InlineError>
        ) : data === undefined ? (
          <Skeleton width="100%" height={120} />
        ) : data.aliases.length === 0 ? (
          <EmptyState title={texts.addressesEmpty} description={texts.addressesEmptyText} />
        ) : (
          <ul className="lm-list lm-stack">
            {data.aliases.map((alias) => (
              <AliasCard key={alias.id} alias={alias} forwardingVerified={data.forwarding.verified} now={now} />
            ))}
          </ul>
        )}
      </section>
      <TripwireSection now={now} />
    </div>
  );
}
