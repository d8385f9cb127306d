// The list of loaded mail as one listbox: one row focusable at a time, moved with the arrow keys,
// Home and End; Enter, Space or a click opens the row.
import { Newspaper, Paperclip } from "lucide-react";
import { type KeyboardEvent, memo, useEffect, useRef, useState } from "react";

import type { InboxListItem } from "./calls";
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

export function MessageList({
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

  return (
    <ul role="listbox" aria-label={label} className="lm-list lm-inbox__list" onKeyDown={onKeyDown}>
      {items.map((item, i) => (
        <Row
          key={item.uid}
          item={item}
          index={i}
          focused={i === index}
          selected={item.uid === openUid}
          now={now}
          onOpen={open}
          setRef={setRef}
        />
      ))}
    </ul>
  );
}
