// The user's identity groups: name them, see what links each pair now, say which pairs may be
// linked, and check a planned username against the graph before using it.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useReducer, useRef, useState, type FormEvent } from "react";

import { call_route_ui } from "../../contract/call";
import type { IdentityGraph, Separation } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_exposure_model } from "../../frame/use_exposure_model";
import type { ScoreBreakdown } from "../../model";
import { Badge, Button, InlineError, SegmentedControl, Skeleton, TextField } from "../../ui";
import { texts } from "./texts";
import {
  SeparationQueue,
  group_cards,
  group_pairs,
  pair_badge,
  pair_intent,
  username_preflight,
  type GroupCard,
} from "./view_model";

const INTENTS: readonly { value: Separation["intent"]; label: string }[] = [
  { value: "keep_separate", label: texts.keepSeparate },
  { value: "linking_ok", label: texts.linkingFine },
];

const GROUP_NAME_MAX = 40;

function refresh_groups(client: QueryClient) {
  void client.invalidateQueries({ queryKey: keys.graph });
  void client.invalidateQueries({ queryKey: keys.groups });
}

function GroupCardView({ card }: { card: GroupCard }) {
  const client = useQueryClient();
  const [mode, setMode] = useState<"show" | "rename" | "delete">("show");
  const [name, setName] = useState(card.group.name);
  const rename = useMutation({
    mutationFn: (value: string) => call_route_ui(routes["groups.update"], { params: { id: card.group.id }, body: { name: value } }),
    onSuccess: () => {
      setMode("show");
      refresh_groups(client);
    },
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["groups.delete"], { params: { id: card.group.id } }),
    onSuccess: () => refresh_groups(client),
  });
  const failure = rename.isError ? rename.error : remove.isError ? remove.error : undefined;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() !== "") rename.mutate(name);
  };
  return (
    <li className="lm-split__card">
      {mode === "rename" ? (
        <form className="lm-stack" onSubmit={submit}>
          <TextField label={texts.groupName} value={name} maxLength={GROUP_NAME_MAX} onChange={(e) => setName(e.target.value)} autoFocus />
          <div className="lm-row">
            <Button type="submit" size="small" variant="primary" disabled={name.trim() === ""} loading={rename.isPending}>
              {texts.save}
            </Button>
            <Button
              size="small"
              variant="ghost"
              onClick={() => {
                setName(card.group.name);
                rename.reset();
                setMode("show");
              }}
            >
              {texts.cancel}
            </Button>
          </div>
        </form>
      ) : (
        <h3>{card.group.name}</h3>
      )}
      <p className={card.members.length === 0 ? "lm-muted" : "lm-split__members"}>
        {card.members.length === 0 ? texts.nothingAssigned : card.members.join(", ")}
      </p>
      {mode === "show" && (
        <div className="lm-row">
          <Button size="small" variant="ghost" onClick={() => setMode("rename")}>
            {texts.rename}
          </Button>
          <Button size="small" variant="ghost" onClick={() => setMode("delete")}>
            {texts.delete}
          </Button>
        </div>
      )}
      {mode === "delete" && (
        <div className="lm-stack lm-split__confirm" role="group" aria-label={texts.deleteGroup}>
          <p>{texts.deleteQuestion(card.group.name, card.members.length)}</p>
          <div className="lm-row">
            <Button size="small" variant="danger" loading={remove.isPending} onClick={() => remove.mutate()}>
              {texts.deleteGroup}
            </Button>
            <Button
              size="small"
              variant="ghost"
              onClick={() => {
                remove.reset();
                setMode("show");
              }}
            >
              {texts.cancel}
            </Button>
          </div>
        </div>
      )}
      {failure !== undefined && <InlineError>{error_text(failure)}</InlineError>}
    </li>
  );
}

function NewGroupForm() {
  const client = useQueryClient();
  const [name, setName] = useState("");
  const create = useMutation({
    mutationFn: (value: string) => call_route_ui(routes["groups.create"], { body: { name: value, kind: "custom" } }),
    onSuccess: () => {
      setName("");
      refresh_groups(client);
    },
  });
  return (
    <form
      className="lm-split__new"
      onSubmit={(event) => {
        event.preventDefault();
        if (name.trim() !== "") create.mutate(name);
      }}
    >
      <TextField label={texts.newGroup} value={name} maxLength={GROUP_NAME_MAX} onChange={(e) => setName(e.target.value)} />
      <Button type="submit" size="small" disabled={name.trim() === ""} loading={create.isPending}>
        {texts.addGroup}
      </Button>
      {create.isError && <InlineError>{error_text(create.error)}</InlineError>}
    </form>
  );
}

function Connections({ graph, breakdown }: { graph: IdentityGraph; breakdown: ScoreBreakdown }) {
  const client = useQueryClient();
  const [error, setError] = useState<unknown>(undefined);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const latestGraph = useRef(graph);
  useEffect(() => {
    latestGraph.current = graph;
  });
  const queue = useRef<SeparationQueue | null>(null);
  queue.current ??= new SeparationQueue({
    base: () => latestGraph.current.separations,
    send: async (rules) => (await call_route_ui(routes["groups.separations.set"], { body: { rules } })).separations,
    onReply: (separations) => {
      // The list as the service now holds it, at once, so that a change made after this run ends
      // starts from it even before the graph is fetched again.
      client.setQueryData<IdentityGraph>(keys.graph, (old) => (old === undefined ? old : { ...old, separations: [...separations] }));
      setError(undefined);
      void client.invalidateQueries({ queryKey: keys.graph });
    },
    onError: setError,
    onChange: redraw,
  });
  const pairs = group_pairs(graph.groups);
  return (
    <section className="lm-section" aria-labelledby="lm-split-connects">
      <h2 id="lm-split-connects">{texts.connects}</h2>
      {pairs.length === 0 ? (
        <p className="lm-muted">{texts.needTwo}</p>
      ) : (
        <ul className="lm-list lm-split__pairs">
          {pairs.map(({ a, b }) => {
            const intent = queue.current!.pending(a.id, b.id) ?? pair_intent(graph.separations, a.id, b.id);
            const badge = pair_badge(pair_intent(graph.separations, a.id, b.id), a.id, b.id, breakdown);
            const label = texts.pair(a.name, b.name);
            return (
              <li key={`${a.id}|${b.id}`} className="lm-split__pair">
                <span className="lm-grow lm-split__pair-name">{label}</span>
                <Badge tone={badge.tone}>{badge.text}</Badge>
                <SegmentedControl
                  label={label}
                  options={INTENTS}
                  value={intent}
                  onChange={(next) => queue.current!.change({ a: a.id, b: b.id, intent: next })}
                />
              </li>
            );
          })}
        </ul>
      )}
      {error !== undefined && <InlineError>{error_text(error)}</InlineError>}
    </section>
  );
}

function Preflight({ graph }: { graph: IdentityGraph }) {
  const [input, setInput] = useState("");
  const verdict = username_preflight(input, graph);
  return (
    <section className="lm-section lm-split__preflight" aria-labelledby="lm-split-preflight">
      <h2 id="lm-split-preflight">{texts.preflight}</h2>
      <p className="lm-muted">{texts.preflightText}</p>
      <TextField
        label={texts.username}
        value={input}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => setInput(event.target.value)}
      />
      <p className={`lm-split__verdict${verdict === null ? "" : ` lm-split__verdict--${verdict.tone}`}`} role="status">
        {verdict?.text ?? ""}
      </p>
    </section>
  );
}

export function SplitPage() {
  const model = use_exposure_model("persistent");
  const failure = model.query.isError ? model.query.error : model.modelError;
  let content;
  if (failure !== undefined) {
    content = <InlineError>{error_text(failure)}</InlineError>;
  } else if (model.graph === undefined || model.breakdown === undefined) {
    content = <Skeleton width="100%" height={400} />;
  } else {
    const graph = model.graph;
    content = (
      <>
        <section className="lm-section" aria-labelledby="lm-split-groups">
          <h2 id="lm-split-groups">{texts.groups}</h2>
          <ul className="lm-list lm-split__cards">
            {group_cards(graph).map((card) => (
              <GroupCardView key={card.group.id} card={card} />
            ))}
          </ul>
          <NewGroupForm />
        </section>
        <div className="lm-split__columns">
          <Connections graph={graph} breakdown={model.breakdown} />
          <Preflight graph={graph} />
        </div>
      </>
    );
  }
  return (
    <div className="lm-page lm-split">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {content}
    </div>
  );
}
