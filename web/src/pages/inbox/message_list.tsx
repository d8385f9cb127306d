// The list of loaded mail as one listbox: one row focusable at a time, moved with the arrow keys,
// Home and End; Enter, Space or a click opens the row.
//
// A long list stays quick: the rows are drawn in groups of a page (50), each group redrawn only
// when one of its own rows, the focused row or the open row in it changes. A key press or an
// opened mail then redraws one or two groups, and a newly loaded page adds one group, instead of
// every row of the list being built again.
import { Newspaper, Paperclip } from "lucide-react";
import { type KeyboardEvent, memo, type ReactElement, useEffect, useRef, useState } from "react";

import { type InboxListItem, PAGE_SIZE } from "./calls";
import { texts } from "./texts";
import { key_target, list_date, row_hidden_text, sender } from "./view_model";

const Row = memo(function Row({
  item,
  index,
  focused,
  selected,
  now,
  onOpen,
  setRef,
}: {
  item: InboxListItem;
  index: number;
  focused: boolean;
  selected: boolean;
  now: Date;
  onOpen: (index: number) => void;
  setRef: (index: number, el: HTMLLIElement | null) => void;
}) {
  return (
    <li
      ref={(el) => setRef(index, el)}
      role="option"
      aria-selected={selected}
      tabIndex={focused ? 0 : -1}
      className={`lm-inbox__row${item.seen ? "" : " lm-inbox__row--unread"}`}
      onClick={() => onOpen(index)}
    >
      <span className="lm-inbox__dot" aria-hidden="true" />
      <span className="lm-inbox__from" title={item.from.address}>
        {sender(item.from)}
      </span>
      <span className="lm-inbox__date">{list_date(item.date, now)}</span>
      <span className="lm-inbox__subject">{item.subject === "" ? texts.noSubject : item.subject}</span>
      <span className="lm-inbox__icons">
        {item.hasAttachments && <Paperclip size={14} aria-label={texts.hasAttachments} role="img" />}
        {item.listUnsubscribe && <Newspaper size={14} aria-label={texts.newsletterIcon} role="img" />}
      </span>
      <span className="lm-visually-hidden">{row_hidden_text(item)}</span>
    </li>
  );
});

type GroupProps = {
  items: readonly InboxListItem[];
  start: number;
  end: number;
  focused: number; // the focused row's index when it is in this group, else -1
  selected: number; // the open row's index when it is in this group, else -1
  now: Date;
  onOpen: (index: number) => void;
  setRef: (index: number, el: HTMLLIElement | null) => void;
};

// A group is unchanged while it holds the same rows in the same places, with the same focus and
// the same open row.
function same_group(a: GroupProps, b: GroupProps): boolean {
  if (
    a.start !== b.start ||
    a.end !== b.end ||
    a.focused !== b.focused ||
    a.selected !== b.selected ||
    a.now !== b.now ||
    a.onOpen !== b.onOpen ||
    a.setRef !== b.setRef
  ) {
    return false;
  }
  for (let i = a.start; i < a.end; i += 1) if (a.items[i] !== b.items[i]) return false;
  return true;
}

const RowGroup = memo(function RowGroup({ items, start, end, focused, selected, now, onOpen, setRef }: GroupProps) {
  const rows: ReactElement[] = [];
  for (let i = start; i < end; i += 1) {
    const item = items[i]!;
    rows.push(
      <Row
        key={item.uid}
        item={item}
        index={i}
        focused={i === focused}
        selected={i === selected}
        now={now}
        onOpen={onOpen}
        setRef={setRef}
      />,
    );
  }
  return rows;
}, same_group);

export const MessageList = memo(function MessageList({
  items,
  openUid,
  label,
  onOpen,
}: {
  items: readonly InboxListItem[];
  openUid: number | null;
  label: string;
  onOpen: (item: InboxListItem) => void;
}) {
  const [focus, setFocus] = useState(0);
  const rows = useRef<(HTMLLIElement | null)[]>([]);
  const moved = useRef(false);
  const now = useRef(new Date()).current;
  const index = Math.min(focus, Math.max(0, items.length - 1));

  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    rows.current[index]?.focus();
  }, [index]);

  const setRef = useRef((i: number, el: HTMLLIElement | null) => {
    rows.current[i] = el;
  }).current;
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const open = useRef((i: number) => {
    const item = itemsRef.current[i];
    if (item === undefined) return;
    setFocus(i);
    onOpenRef.current(item);
  }).current;
  const onOpenRef = useRef(onOpen);
  onOpenRef.current = onOpen;

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open(index);
      return;
    }
    const target = key_target(event.key, index, items.length);
    if (target === null) return;
    event.preventDefault();
    moved.current = true;
    setFocus(target);
    if (target === index) rows.current[index]?.focus();
  };

  const selected = openUid === null ? -1 : items.findIndex((item) => item.uid === openUid);
  const groups: ReactElement[] = [];
  for (let start = 0; start < items.length; start += PAGE_SIZE) {
    const end = Math.min(items.length, start + PAGE_SIZE);
    const inside = (i: number) => (i >= start && i < end ? i : -1);
    groups.push(
      <RowGroup
        key={start}
        items={items}
        start={start}
        end={end}
        focused={inside(index)}
        selected={inside(selected)}
        now={now}
        onOpen={open}
        setRef={setRef}
      />,
    );
  }

  return (
    <ul role="listbox" aria-label={label} className="lm-list lm-inbox__list" onKeyDown={onKeyDown}>
      {groups}
    </ul>
  );
});
