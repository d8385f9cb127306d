// The data tree: the personal items the user wants protected, in branches they name. Services and
// websites are checked for breaches every day; the rest fills in letters.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { type FormEvent, useId, useState } from "react";

import { call_route_ui } from "../../contract/call";
import type { DataItem } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { Badge, Button, EmptyState, InlineError, Skeleton, TextField } from "../../ui";
import { COVERAGE, KINDS, type Kind, texts } from "./texts";
import {
  add_body,
  add_error,
  branch_suggestions,
  can_add,
  data_tree_branches,
  edit_body,
  edit_error,
  existing_branches,
  first_branch,
  label_of,
} from "./view_model";

function use_tree_changed() {
  const client = useQueryClient();
  return () => {
    void client.invalidateQueries({ queryKey: keys.dataTree });
    void client.invalidateQueries({ queryKey: keys.leakRadar });
  };
}

function Suggestions({ id, values }: { id: string; values: readonly string[] }) {
  return (
    <datalist id={id}>
      {values.map((value) => (
        <option key={value} value={value} />
      ))}
    </datalist>
  );
}

function AddForm({ items, limit }: { items: readonly DataItem[]; limit: number }) {
  const changed = use_tree_changed();
  const [kind, setKind] = useState<Kind>("service");
  const [value, setValue] = useState("");
  const [branch, setBranch] = useState(() => first_branch(items));
  const selectId = useId();
  const listId = useId();
  const add = useMutation({
    mutationFn: (body: ReturnType<typeof add_body>) => call_route_ui(routes["datatree.create"], { body }),
    onSuccess: () => {
      setValue("");
      changed();
    },
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!can_add(value, items.length, limit)) return;
    add.mutate(add_body(kind, value, branch));
  };
  const placeholder = KINDS.find((k) => k.kind === kind)?.placeholder;
  return (
    <section className="lm-section lm-tree__panel lm-tree__add" aria-labelledby="lm-tree-add">
      <h2 id="lm-tree-add">{texts.addHeading}</h2>
      <form className="lm-stack" onSubmit={submit}>
        <div className="lm-field">
          <label htmlFor={selectId}>{texts.what}</label>
          <div className="lm-field__control">
            <select id={selectId} className="lm-tree__select" value={kind} onChange={(e) => setKind(e.target.value as Kind)}>
              {KINDS.map((k) => (
                <option key={k.kind} value={k.kind}>
                  {k.label}
                </option>
              ))}
            </select>
          </div>
        </div>
        <TextField label={texts.value} value={value} placeholder={placeholder} onChange={(e) => setValue(e.target.value)} />
        <TextField label={texts.branch} value={branch} list={listId} onChange={(e) => setBranch(e.target.value)} />
        <Suggestions id={listId} values={branch_suggestions(items)} />
        <div className="lm-row">
          <Button type="submit" variant="primary" disabled={!can_add(value, items.length, limit)} loading={add.isPending}>
            {texts.add}
          </Button>
        </div>
        {add.isError && <InlineError>{add_error(add.error, add.variables?.kind ?? kind)}</InlineError>}
      </form>
      <p className="lm-muted lm-tree__free-note">{texts.freeNote}</p>
    </section>
  );
}

function EditForm({ item, branches, onDone }: { item: DataItem; branches: readonly string[]; onDone: () => void }) {
  const changed = use_tree_changed();
  const [value, setValue] = useState(item.value);
  const [branch, setBranch] = useState(item.group);
  const [note, setNote] = useState(item.note ?? "");
  const listId = useId();
  const save = useMutation({
    mutationFn: () =>
      call_route_ui(routes["datatree.update"], { params: { id: item.id }, body: edit_body(value, branch, note) }),
    onSuccess: () => {
      changed();
      onDone();
    },
  });
  return (
    <form
      className="lm-tree__edit"
      aria-label={texts.editing(item.value)}
      onSubmit={(event) => {
        event.preventDefault();
        save.mutate();
      }}
    >
      <TextField label={label_of(item.kind)} value={value} onChange={(e) => setValue(e.target.value)} />
      <TextField label={texts.branch} value={branch} list={listId} onChange={(e) => setBranch(e.target.value)} />
      <Suggestions id={listId} values={branches} />
      <TextField label={texts.note} value={note} onChange={(e) => setNote(e.target.value)} />
      <div className="lm-row">
        <Button type="submit" variant="primary" size="small" loading={save.isPending}>
          {texts.save}
        </Button>
        <Button size="small" variant="ghost" onClick={onDone}>
          {texts.cancel}
        </Button>
      </div>
      {save.isError && <InlineError>{edit_error(save.error, item.kind)}</InlineError>}
    </form>
  );
}

function Item({ item, branches }: { item: DataItem; branches: readonly string[] }) {
  const changed = use_tree_changed();
  const [editing, setEditing] = useState(false);
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["datatree.delete"], { params: { id: item.id } }),
    onSuccess: changed,
  });
  if (editing) {
    return (
      <li className="lm-tree__item">
        <EditForm item={item} branches={branches} onDone={() => setEditing(false)} />
      </li>
    );
  }
  const coverage = COVERAGE[item.coverage];
  return (
    <li className="lm-tree__item">
      <div className="lm-tree__item-row">
        <div className="lm-tree__item-value">
          <p className="lm-tree__value">{item.value}</p>
          {item.note !== null && <p className="lm-muted lm-tree__note">{item.note}</p>}
        </div>
        <div className="lm-tree__item-actions">
          <Badge tone={coverage.tone}>{coverage.text}</Badge>
          <div className="lm-tree__item-buttons">
            <Button size="small" variant="ghost" aria-label={`${texts.edit} ${item.value}`} onClick={() => setEditing(true)}>
              {texts.edit}
            </Button>
            <Button
              size="small"
              variant="ghost"
              aria-label={`${texts.remove} ${item.value}`}
              loading={remove.isPending}
              onClick={() => remove.mutate()}
            >
              {texts.remove}
            </Button>
          </div>
        </div>
      </div>
      {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
    </li>
  );
}

function Tree({ items }: { items: readonly DataItem[] }) {
  if (items.length === 0) {
    return <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />;
  }
  const branches = existing_branches(items);
  return (
    <div className="lm-stack lm-tree__branches">
      {data_tree_branches(items).map((branch) => (
        <details key={branch.group} className="lm-tree__branch" open>
          <summary>
            <span className="lm-tree__branch-name">{branch.group}</span>
            <span className="lm-muted lm-tree__branch-count">{texts.itemCount(branch.count)}</span>
          </summary>
          {branch.kinds.map((group) => (
            <div key={group.kind} className="lm-tree__kind">
              <h3>{group.heading}</h3>
              <ul className="lm-list">
                {group.items.map((item) => (
                  <Item key={item.id} item={item} branches={branches} />
                ))}
              </ul>
            </div>
          ))}
        </details>
      ))}
    </div>
  );
}

export function DataTreePage() {
  const tree = useQuery({ queryKey: keys.dataTree, queryFn: () => call_route_ui(routes["datatree.list"]) });
  let content;
  if (tree.isError) content = <InlineError>{error_text(tree.error)}</InlineError>;
  else if (tree.data === undefined) content = <Skeleton width="100%" height={140} />;
  else content = <Tree items={tree.data.items} />;
  return (
    <div className="lm-page lm-tree">
      <header className="lm-page-header">
        <div className="lm-row">
          <h1>{texts.title}</h1>
          {tree.data !== undefined && <Badge>{texts.fill(tree.data.items.length, tree.data.limit)}</Badge>}
        </div>
        <p className="lm-muted lm-tree__lead">{texts.lead}</p>
      </header>
      <div className="lm-tree__layout">
        {(tree.data !== undefined || !tree.isError) && (
          <div className="lm-tree__side">
            {tree.data !== undefined ? (
              <AddForm items={tree.data.items} limit={tree.data.limit} />
            ) : (
              <Skeleton width="100%" height={320} />
            )}
          </div>
        )}
        <section className="lm-section lm-tree__panel lm-tree__tree" aria-labelledby="lm-tree-tree">
          <h2 id="lm-tree-tree">{texts.treeHeading}</h2>
          {content}
        </section>
      </div>
    </div>
  );
}
