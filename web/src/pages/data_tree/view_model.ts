// The data tree worked out without React: branches in the order they first occur, the kinds
// inside each in their fixed order, what the add and edit forms send, and which sentence a
// refusal gets.
import type { DataItem } from "../../contract/records";
import { error_code, error_text } from "../../ui/base/error_text";
import { CommandError } from "../../ipc";
import { KINDS, type Kind, texts } from "./texts";

export interface KindGroup {
  kind: Kind;
  heading: string;
  items: DataItem[];
}

export interface Branch {
  group: string;
  count: number;
  kinds: KindGroup[];
}

export function data_tree_branches(items: readonly DataItem[]): Branch[] {
  const byGroup = new Map<string, DataItem[]>();
  for (const item of items) {
    const list = byGroup.get(item.group);
    if (list === undefined) byGroup.set(item.group, [item]);
    else list.push(item);
  }
  return [...byGroup].map(([group, list]) => ({
    group,
    count: list.length,
    kinds: KINDS.map(({ kind, heading }) => ({ kind, heading, items: list.filter((i) => i.kind === kind) })).filter(
      (k) => k.items.length > 0,
    ),
  }));
}

export function existing_branches(items: readonly DataItem[]): string[] {
  return [...new Set(items.map((item) => item.group))];
}

// The fixed suggestions, then the user's own branches, each once.
export function branch_suggestions(items: readonly DataItem[]): string[] {
  return [...new Set([...texts.suggestions, ...existing_branches(items)])];
}

export function first_branch(items: readonly DataItem[]): string {
  return items[0]?.group ?? texts.defaultBranch;
}

export function label_of(kind: Kind): string {
  return KINDS.find((k) => k.kind === kind)?.label ?? kind;
}

export function can_add(value: string, items: number, limit: number): boolean {
  return value.trim() !== "" && items < limit;
}

// The value as typed; a branch left blank is the default one.
export function add_body(kind: Kind, value: string, branch: string) {
  return { kind, value, group: branch.trim() === "" ? texts.defaultBranch : branch };
}

// An edit sends the value and branch as typed (a blank branch is refused, not replaced) and the
// note trimmed, null when nothing is left.
export function edit_body(value: string, branch: string, note: string) {
  const trimmed = note.trim();
  return { value, group: branch, note: trimmed === "" ? null : trimmed };
}

// A refused value, branch or note says which of them was refused: the service names the member
// in the issue's path.
const MEMBERS = ["value", "group", "note"];

function validation_sentence(error: unknown, kind: Kind): string {
  const issues = error instanceof CommandError ? (error.detail.issues ?? []) : [];
  const path = issues.map((issue) => issue.path).find((p) => MEMBERS.includes(p));
  switch (path) {
    case "value":
      return texts.invalidValue(label_of(kind));
    case "group":
      return texts.invalidBranch;
    case "note":
      return texts.invalidNote;
    default:
      return error_text(error);
  }
}

export function add_error(error: unknown, kind: Kind): string {
  switch (error_code(error)) {
    case "CONFLICT":
      return texts.conflict;
    case "VALIDATION_FAILED":
      return validation_sentence(error, kind);
    case "LIMIT_REACHED":
      return texts.full;
    default:
      return error_text(error);
  }
}

export function edit_error(error: unknown, kind: Kind): string {
  switch (error_code(error)) {
    case "CONFLICT":
      return texts.conflict;
    case "VALIDATION_FAILED":
      return validation_sentence(error, kind);
    default:
      return error_text(error);
  }
}
